#pragma once

// A printer device context, reduced to what the A4 invoice draws with. The Windows build wraps
// GDI; the preview draws SVG; tests record the calls.

#include <memory>
#include <string>

namespace quillbarrow::printing {

class DeviceContext;

class DeviceContextFactory {
public:
    virtual ~DeviceContextFactory() = default;
    // A device context for the named printer; throws with the system's message.
    virtual std::unique_ptr<DeviceContext> create(const std::string& printer) = 0;
};

// The full interface is defined by the A4 invoice's engineer (metrics, fonts, text, lines,
// document and page calls, abort); see the definition below.
class DeviceContext {
public:
    virtual ~DeviceContext() = default;
};

}  // namespace quillbarrow::printing
