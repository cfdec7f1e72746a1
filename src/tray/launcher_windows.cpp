#include "tray/launcher_windows.hpp"

#include <objbase.h>
#include <shellapi.h>
#include <windowsx.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "build_config.hpp"
#include "config/config.hpp"
#include "local_api/http.hpp"
#include "monitor/event_log.hpp"
#include "platform/utf16_windows.hpp"
#include "platform/windows_error.hpp"
#include "stop_request.hpp"
#include "tray/badge.hpp"
#include "tray/connector_client.hpp"
#include "tray/tray_commands.hpp"
#include "tray/tray_state.hpp"
#include "windows_resources.hpp"

namespace quillbarrow::tray {
namespace {

using namespace std::chrono_literals;
using platform::to_utf8;
using platform::to_wide;

constexpr UINT TRAY_CALLBACK = WM_APP + 1;  // the shell's news of the icon (clicks, keys)
constexpr UINT STATE_READ = WM_APP + 2;     // the poller has read the connector's state
constexpr UINT TEST_PRINTED = WM_APP + 3;   // the poller's test print is done
constexpr UINT ICON_ID = 1;
constexpr UINT_PTR ADD_ICON_TIMER = 1;  // the shell wasn't ready: try again
constexpr UINT_PTR STOP_TIMER = 2;      // a stop asked for that hasn't happened yet
constexpr UINT_PTR REREAD_TIMER = 3;    // a starting connector is asked again soon
constexpr UINT REREAD_MS = 1000;
constexpr UINT ADD_ICON_RETRY_MS = 2000;
// As long as the installer waits for a stop before it ends the connector by force.
constexpr UINT STOP_WAIT_MS = 30000;
constexpr auto POLL_PAUSE = 5s;
// How long a started connector may take to answer before that counts as something wrong.
constexpr auto START_GRACE = 20s;
constexpr const wchar_t* RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

struct HandleCloser {
    void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using Handle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

struct IconDestroyer {
    void operator()(HICON icon) const { ::DestroyIcon(icon); }
};
using Icon = std::unique_ptr<std::remove_pointer_t<HICON>, IconDestroyer>;

struct ObjectDeleter {
    void operator()(HGDIOBJ object) const { ::DeleteObject(object); }
};
using Bitmap = std::unique_ptr<std::remove_pointer_t<HBITMAP>, ObjectDeleter>;

struct DcDeleter {
    void operator()(HDC dc) const { ::DeleteDC(dc); }
};
using MemoryDc = std::unique_ptr<std::remove_pointer_t<HDC>, DcDeleter>;

struct MenuDestroyer {
    void operator()(HMENU menu) const { ::DestroyMenu(menu); }
};
using Menu = std::unique_ptr<std::remove_pointer_t<HMENU>, MenuDestroyer>;

std::wstring own_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);  // cut short: try a larger buffer
    }
}

std::string status_page_address() {
    return local_api::own_address() + "/";
}

// UTF-8 text as at most `units` UTF-16 units, never splitting a surrogate pair.
std::wstring wide_cut(std::string_view text, std::size_t units) {
    std::wstring wide = to_wide(text);
    if (wide.size() <= units) return wide;
    wide.resize(units);
    if (!wide.empty() && wide.back() >= 0xD800 && wide.back() <= 0xDBFF) wide.pop_back();
    return wide;
}

// UTF-8 text into one of the shell's fixed fields, cut to what the field holds.
template <std::size_t N>
void copy_into(wchar_t (&field)[N], std::string_view utf8) {
    const std::wstring text = wide_cut(utf8, N - 1);
    text.copy(field, text.size());
    field[text.size()] = L'\0';
}

// The shell's record of the launcher's icon with only its header filled: which icon it is.
NOTIFYICONDATAW icon_data(HWND window) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = ICON_ID;
    return data;
}

// --- the logon value -------------------------------------------------------------------------

bool starts_at_logon() {
    return ::RegGetValueW(HKEY_CURRENT_USER, RUN_KEY, to_wide(build::PRODUCT_NAME).c_str(),
                          RRF_RT_REG_SZ, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

// Writes the value as the installer does (this program, quoted), or removes it. Gives the
// system's failure, or "".
std::string set_start_at_logon(bool on) {
    const std::wstring name = to_wide(build::PRODUCT_NAME);
    LSTATUS status;
    if (on) {
        const std::wstring command = L"\"" + own_path() + L"\"";
        status =
            ::RegSetKeyValueW(HKEY_CURRENT_USER, RUN_KEY, name.c_str(), REG_SZ, command.c_str(),
                              static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    } else {
        status = ::RegDeleteKeyValueW(HKEY_CURRENT_USER, RUN_KEY, name.c_str());
        if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
    }
    return status == ERROR_SUCCESS ? std::string()
                                   : platform::system_message(static_cast<DWORD>(status));
}

// --- the icon's picture ----------------------------------------------------------------------

// The program's own icon (the one Explorer shows for it), else the system's icon for an
// application.
HICON product_icon(HINSTANCE instance, int size) {
    if (HANDLE icon = ::LoadImageW(instance, MAKEINTRESOURCEW(QUILLBARROW_ICON_APPLICATION),
                                   IMAGE_ICON, size, size, LR_SHARED)) {
        return static_cast<HICON>(icon);
    }
    return static_cast<HICON>(
        ::LoadImageW(nullptr, IDI_APPLICATION, IMAGE_ICON, size, size, LR_SHARED));
}

// A square of 32-bit pixels, `size` on a side, its first row at the top.
BITMAPINFO square_pixels_info(int size) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = size;
    info.bmiHeader.biHeight = -size;  // top down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}

// The icon drawn at `size`, as 0xAARRGGBB pixels with straight alpha: drawn once on black and
// once on white, the difference gives each pixel's alpha, whatever kind of icon it is.
std::vector<std::uint32_t> icon_pixels(HICON icon, int size) {
    const std::size_t count = static_cast<std::size_t>(size) * size;
    std::vector<std::uint32_t> pixels(count, 0);
    if (icon == nullptr) return pixels;
    const BITMAPINFO info = square_pixels_info(size);
    const MemoryDc dc(::CreateCompatibleDC(nullptr));
    if (!dc) return pixels;
    std::vector<std::uint32_t> drawn[2];
    for (int background = 0; background < 2; ++background) {
        void* bits = nullptr;
        const Bitmap bitmap(::CreateDIBSection(dc.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
        if (!bitmap || bits == nullptr) return pixels;
        auto* words = static_cast<std::uint32_t*>(bits);
        std::fill(words, words + count, background == 0 ? 0x000000u : 0xFFFFFFu);
        const HGDIOBJ old = ::SelectObject(dc.get(), bitmap.get());
        ::DrawIconEx(dc.get(), 0, 0, icon, size, size, 0, nullptr, DI_NORMAL);
        ::GdiFlush();
        ::SelectObject(dc.get(), old);
        drawn[background].assign(words, words + count);
    }
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t pixel = 0;
        int transparency = 0;
        for (int shift = 0; shift < 24; shift += 8) {
            const int on_black = (drawn[0][i] >> shift) & 0xFF;
            const int on_white = (drawn[1][i] >> shift) & 0xFF;
            transparency = std::max(transparency, on_white - on_black);
        }
        const int alpha = 255 - transparency;
        if (alpha > 0) {
            for (int shift = 0; shift < 24; shift += 8) {
                const int on_black = (drawn[0][i] >> shift) & 0xFF;
                const int channel = std::min(255, on_black * 255 / alpha);
                pixel |= static_cast<std::uint32_t>(channel) << shift;
            }
            pixel |= static_cast<std::uint32_t>(alpha) << 24;
        }
        pixels[i] = pixel;
    }
    return pixels;
}

// An icon of straight-alpha pixels, with a mask that marks the transparent ones.
Icon icon_from_pixels(const std::vector<std::uint32_t>& pixels, int size) {
    const BITMAPINFO info = square_pixels_info(size);
    void* bits = nullptr;
    const Bitmap colour(::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!colour || bits == nullptr) return nullptr;
    std::copy(pixels.begin(), pixels.end(), static_cast<std::uint32_t*>(bits));

    const std::size_t row_bytes = ((static_cast<std::size_t>(size) + 15) / 16) * 2;  // words
    std::vector<unsigned char> mask_bits(row_bytes * size, 0);
    for (int row = 0; row < size; ++row) {
        for (int column = 0; column < size; ++column) {
            if ((pixels[static_cast<std::size_t>(row) * size + column] >> 24) == 0) {
                mask_bits[row * row_bytes + column / 8] |=
                    static_cast<unsigned char>(0x80 >> (column % 8));
            }
        }
    }
    const Bitmap mask(::CreateBitmap(size, size, 1, 1, mask_bits.data()));
    if (!mask) return nullptr;
    ICONINFO icon{};
    icon.fIcon = TRUE;
    icon.hbmMask = mask.get();
    icon.hbmColor = colour.get();
    return Icon(::CreateIconIndirect(&icon));
}

// --- the poller ------------------------------------------------------------------------------

// Reads the connector's state every POLL_PAUSE, or at once when woken, and prints the test page
// when asked, on a thread of its own so that the window never waits for the connector. Each
// result is kept here and the window told by a posted message.
class Poller {
public:
    struct Reading {
        bool answered = false;
        TrayState state;  // when answered
    };

    // The first reading is made at once.
    explicit Poller(HWND window)
        : window_(window), thread_([this](std::stop_token stop) { run(std::move(stop)); }) {}
    // Stops the thread, cutting short a question under way, and joins it.
    ~Poller() {
        thread_.request_stop();
        thread_.join();
    }
    Poller(const Poller&) = delete;
    Poller& operator=(const Poller&) = delete;

    void wake() {
        {
            std::lock_guard lock(mutex_);
            woken_ = true;
        }
        wake_up_.notify_all();
    }

    void request_test_print() {
        {
            std::lock_guard lock(mutex_);
            test_print_wanted_ = true;
        }
        wake_up_.notify_all();
    }

    std::optional<Reading> take_reading() {
        std::lock_guard lock(mutex_);
        return std::exchange(reading_, std::nullopt);
    }

    std::optional<TestPrintOutcome> take_test_print() {
        std::lock_guard lock(mutex_);
        return std::exchange(test_print_, std::nullopt);
    }

private:
    void run(std::stop_token stop) {
        while (!stop.stop_requested()) {
            bool print = false;
            {
                std::unique_lock lock(mutex_);
                wake_up_.wait_for(lock, stop, POLL_PAUSE,
                                  [this] { return woken_ || test_print_wanted_; });
                if (stop.stop_requested()) return;
                woken_ = false;
                print = std::exchange(test_print_wanted_, false);
            }
            if (print) {
                TestPrintOutcome outcome = print_test_page(local_api::PORT, stop);
                {
                    std::lock_guard lock(mutex_);
                    test_print_ = std::move(outcome);
                }
                ::PostMessageW(window_, TEST_PRINTED, 0, 0);
            }
            std::optional<TrayState> state = read_running_state(local_api::PORT, stop);
            if (stop.stop_requested()) return;
            {
                std::lock_guard lock(mutex_);
                reading_ = Reading{state.has_value(), state ? std::move(*state) : TrayState{}};
            }
            ::PostMessageW(window_, STATE_READ, 0, 0);
        }
    }

    const HWND window_;
    std::mutex mutex_;  // guards the fields below
    std::condition_variable_any wake_up_;
    bool woken_ = true;
    bool test_print_wanted_ = false;
    std::optional<Reading> reading_;
    std::optional<TestPrintOutcome> test_print_;
    std::jthread thread_;  // last: it starts once the fields above exist
};

// --- the launcher ----------------------------------------------------------------------------

class Launcher {
public:
    explicit Launcher(HINSTANCE instance) : instance_(instance) {}
    int run();

private:
    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w, LPARAM l);
    LRESULT handle(UINT message, WPARAM w, LPARAM l);

    bool create_window();
    void start_connector();
    void connector_ended();
    void renew_stop_event();
    void command(Command id);
    void show_menu(int x, int y);
    void show_state();
    void add_icon();
    void update_icon();
    void notify(const std::string& title, const std::string& text, bool warning);
    void open_status_page();
    std::string log_reason(DWORD exit_code) const;

    bool running() const { return connector_ != nullptr; }

    const HINSTANCE instance_;
    HWND window_ = nullptr;
    UINT taskbar_created_ = 0;
    Handle stop_event_;      // held for the launcher's life, let go of last
    Handle connector_;       // the running connector's process; none while stopped
    bool stopping_ = false;  // this launcher asked the connector to stop
    bool quitting_ = false;  // a stop from outside: the launcher ends
    std::chrono::steady_clock::time_point started_at_;
    std::optional<Poller::Reading> reading_;  // the latest, since the connector started
    TrayState shown_ = stopped_state("");
    std::string stopped_reason_;
    bool icon_added_ = false;
    bool version_4_ = false;  // the shell speaks NOTIFYICON_VERSION_4
    Icon icon_;
    std::optional<Poller> poller_;  // destroyed before the window
};

int Launcher::run() {
    taskbar_created_ = ::RegisterWindowMessageW(L"TaskbarCreated");
    // Manual reset, as the connector makes it; held here from before the connector starts.
    stop_event_.reset(::CreateEventW(nullptr, TRUE, FALSE, to_wide(STOP_EVENT_NAME).c_str()));
    if (!create_window()) {
        // No desktop to show an icon on: start the connector and leave it be.
        start_connector();
        return running() ? 0 : 1;
    }
    start_connector();
    add_icon();
    poller_.emplace(window_);

    int status = 0;
    MSG message{};
    while (!quitting_) {
        HANDLE waits[2];
        DWORD count = 0;
        // Once this launcher has set the event itself, it waits for the connector's end.
        if (stop_event_ && !stopping_) waits[count++] = stop_event_.get();
        if (connector_) waits[count++] = connector_.get();
        const DWORD woke =
            ::MsgWaitForMultipleObjectsEx(count, waits, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        if (woke < WAIT_OBJECT_0 + count) {
            if (waits[woke - WAIT_OBJECT_0] == stop_event_.get()) {
                quitting_ = true;  // the installer, the uninstaller or a tool wants it gone
            } else {
                connector_ended();
            }
            continue;
        }
        if (woke != WAIT_OBJECT_0 + count) {
            status = 1;
            break;
        }
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                quitting_ = true;
                break;
            }
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }
    // The poller first, so that nothing is left to post to the window; the event last, so that
    // whoever waits for it to go finds this program gone too.
    poller_.reset();
    if (icon_added_) {
        NOTIFYICONDATAW data = icon_data(window_);
        ::Shell_NotifyIconW(NIM_DELETE, &data);
    }
    if (::IsWindow(window_)) ::DestroyWindow(window_);
    connector_.reset();
    stop_event_.reset();
    return status;
}

bool Launcher::create_window() {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = instance_;
    window_class.lpszClassName = WINDOW_CLASS;
    if (::RegisterClassExW(&window_class) == 0) return false;
    // A top-level window that is never shown: it hears TaskbarCreated, which message-only
    // windows don't, and tools find it by its class.
    window_ = ::CreateWindowExW(0, WINDOW_CLASS, to_wide(shown_.tooltip).c_str(), WS_OVERLAPPED, 0,
                                0, 0, 0, nullptr, nullptr, instance_, this);
    return window_ != nullptr;
}

LRESULT CALLBACK Launcher::window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(l);
        ::SetWindowLongPtrW(window, GWLP_USERDATA,
                            reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* launcher = reinterpret_cast<Launcher*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (launcher == nullptr) return ::DefWindowProcW(window, message, w, l);
    if (launcher->window_ == nullptr) launcher->window_ = window;
    return launcher->handle(message, w, l);
}

LRESULT Launcher::handle(UINT message, WPARAM w, LPARAM l) {
    if (message == taskbar_created_ && taskbar_created_ != 0) {
        // The shell restarted (Explorer crashed, or it came up after this launcher).
        icon_added_ = false;
        add_icon();
        return 0;
    }
    switch (message) {
        case WM_COMMAND:
            command(static_cast<Command>(LOWORD(w)));
            return 0;
        case TRAY_CALLBACK: {
            const UINT event = version_4_ ? LOWORD(l) : static_cast<UINT>(l);
            if ((version_4_ && event == WM_CONTEXTMENU) || (!version_4_ && event == WM_RBUTTONUP)) {
                POINT point{};
                if (version_4_) {
                    point = {GET_X_LPARAM(w), GET_Y_LPARAM(w)};
                } else {
                    ::GetCursorPos(&point);
                }
                show_menu(point.x, point.y);
            } else if (event == WM_LBUTTONDBLCLK || (version_4_ && event == NIN_KEYSELECT)) {
                command(running() ? Command::open_status_page : Command::start_connector);
            }
            return 0;
        }
        case STATE_READ:
            if (poller_) {
                if (auto reading = poller_->take_reading(); reading && running()) {
                    reading_ = std::move(reading);
                    show_state();
                    // A connector that is starting answers within a moment: show it then, not
                    // a whole pause later.
                    if (!reading_->answered &&
                        std::chrono::steady_clock::now() - started_at_ < START_GRACE) {
                        ::SetTimer(window_, REREAD_TIMER, REREAD_MS, nullptr);
                    }
                }
            }
            return 0;
        case TEST_PRINTED:
            if (poller_) {
                if (const auto outcome = poller_->take_test_print()) {
                    notify("Test page", outcome->text, !outcome->printed);
                }
            }
            return 0;
        case WM_TIMER:
            if (w == ADD_ICON_TIMER) {
                add_icon();
            } else if (w == REREAD_TIMER) {
                ::KillTimer(window_, REREAD_TIMER);
                if (poller_) poller_->wake();
            } else if (w == STOP_TIMER) {
                ::KillTimer(window_, STOP_TIMER);
                // It didn't end when asked, as the installer would find too: end it.
                if (running() && stopping_) ::TerminateProcess(connector_.get(), 1);
            }
            return 0;
        case WM_CLOSE:
            // Only the "Close" command ends the launcher while its connector runs elsewhere.
            return 0;
        case WM_ENDSESSION:
            if (w) quitting_ = true;
            return 0;
        default:
            return ::DefWindowProcW(window_, message, w, l);
    }
}

void Launcher::start_connector() {
    const std::wstring self = own_path();
    const std::size_t separator = self.find_last_of(L"\\/");
    if (separator == std::wstring::npos) {
        stopped_reason_ = "This program's own folder can't be found";
        show_state();
        return;
    }
    const std::wstring folder = self.substr(0, separator);
    const std::wstring program = folder + L"\\quillbarrow-connector.exe";
    std::wstring command_line = L"\"" + program + L"\"";  // CreateProcessW may write to it
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                          CREATE_NO_WINDOW, nullptr, folder.c_str(), &startup, &process)) {
        const DWORD error = ::GetLastError();
        stopped_reason_ =
            "Cannot start " + to_utf8(program) + ": " + platform::system_message(error);
        show_state();
        return;
    }
    ::CloseHandle(process.hThread);
    connector_.reset(process.hProcess);
    started_at_ = std::chrono::steady_clock::now();
    stopping_ = false;
    reading_.reset();
    stopped_reason_.clear();
    show_state();
    if (poller_) poller_->wake();
}

void Launcher::connector_ended() {
    DWORD exit_code = 0;
    ::GetExitCodeProcess(connector_.get(), &exit_code);
    connector_.reset();
    ::KillTimer(window_, STOP_TIMER);
    reading_.reset();
    if (stopping_) {
        stopping_ = false;
        stopped_reason_.clear();
        renew_stop_event();
    } else if (::WaitForSingleObject(stop_event_.get(), 0) == WAIT_OBJECT_0) {
        quitting_ = true;  // stopped from outside
        return;
    } else {
        stopped_reason_ = log_reason(exit_code);
        notify("The connector stopped", stopped_reason_, true);
    }
    show_state();
}

// This launcher set the event to stop its connector; a fresh one hears the next stop. One that
// is still set meant someone else (the installer) asked for a stop too: the launcher ends.
void Launcher::renew_stop_event() {
    stop_event_.reset();
    stop_event_.reset(::CreateEventW(nullptr, TRUE, FALSE, to_wide(STOP_EVENT_NAME).c_str()));
    if (stop_event_ && ::WaitForSingleObject(stop_event_.get(), 0) == WAIT_OBJECT_0) {
        quitting_ = true;
    }
}

// Why a connector ended that nobody asked to: its log's last failed start, or its status.
std::string Launcher::log_reason(DWORD exit_code) const {
    try {
        const std::filesystem::path log = monitor::log_file_path(config::default_app_dir());
        std::ifstream in(log, std::ios::binary | std::ios::ate);
        if (in) {
            constexpr std::streamoff TAIL = 4096;
            const std::streamoff size = in.tellg();
            in.seekg(std::max<std::streamoff>(0, size - TAIL));
            std::string tail(static_cast<std::size_t>(std::min(size, TAIL)), '\0');
            in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
            if (const auto failure = last_start_failure(tail)) return *failure;
        }
    } catch (const std::exception&) {
        // No log to read: the status says what is known.
    }
    return "It ended with status " + std::to_string(exit_code) + "; its log may say why";
}

void Launcher::command(Command id) {
    switch (id) {
        case Command::open_status_page:
            if (running()) open_status_page();
            break;
        case Command::print_test_page:
            if (running() && poller_) poller_->request_test_print();
            break;
        case Command::stop_connector:
            if (running() && !stopping_) {
                stopping_ = true;
                ::SetEvent(stop_event_.get());
                ::SetTimer(window_, STOP_TIMER, STOP_WAIT_MS, nullptr);
                show_state();
            }
            break;
        case Command::start_connector:
            if (!running()) start_connector();
            break;
        case Command::start_at_logon: {
            const std::string failure = set_start_at_logon(!starts_at_logon());
            if (!failure.empty()) notify("Start at logon", failure, true);
            break;
        }
        case Command::close_icon:
            if (!running()) quitting_ = true;
            break;
        case Command::launched_again:
            if (running()) {
                open_status_page();
            } else {
                start_connector();
            }
            break;
        default:
            break;
    }
}

void Launcher::show_menu(int x, int y) {
    const Menu menu(::CreatePopupMenu());
    if (!menu) return;
    const HMENU handle = menu.get();
    const auto item = [handle](Command id, const wchar_t* text, UINT flags = 0) {
        ::AppendMenuW(handle, MF_STRING | flags, static_cast<UINT_PTR>(id), text);
    };
    if (running()) {
        item(Command::open_status_page, L"Open status page");
        item(Command::print_test_page, L"Print test page");
    } else {
        item(Command::start_connector, L"Start connector");
    }
    ::AppendMenuW(handle, MF_SEPARATOR, 0, nullptr);
    item(Command::start_at_logon, L"Start at logon", starts_at_logon() ? MF_CHECKED : MF_UNCHECKED);
    ::AppendMenuW(handle, MF_SEPARATOR, 0, nullptr);
    if (running()) {
        item(Command::stop_connector, L"Stop connector", stopping_ ? MF_GRAYED : 0);
    } else {
        item(Command::close_icon, L"Close");
    }
    ::SetMenuDefaultItem(
        handle, static_cast<UINT>(running() ? Command::open_status_page : Command::start_connector),
        FALSE);
    // The menu closes when the user clicks elsewhere only if its window is in the foreground.
    ::SetForegroundWindow(window_);
    ::TrackPopupMenuEx(handle, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, x, y, window_, nullptr);
    ::PostMessageW(window_, WM_NULL, 0, 0);
}

void Launcher::show_state() {
    TrayState state;
    if (!running()) {
        state = stopped_state(stopped_reason_);
    } else if (stopping_) {
        state = {TrayLook::starting, std::string(build::PRODUCT_NAME) + "\nStopping"};
    } else if (reading_ && reading_->answered) {
        state = reading_->state;
    } else if (std::chrono::steady_clock::now() - started_at_ < START_GRACE) {
        state = starting_state();
    } else {
        state = {TrayLook::attention, std::string(build::PRODUCT_NAME) +
                                          "\nNeeds attention: the connector runs but "
                                          "doesn't answer on " +
                                          status_page_address()};
    }
    const bool look_changed = state.look != shown_.look || !icon_;
    shown_ = std::move(state);
    if (window_ != nullptr) ::SetWindowTextW(window_, wide_cut(shown_.tooltip, 1024).c_str());
    if (look_changed) {
        const int size = ::GetSystemMetrics(SM_CXSMICON);
        std::vector<std::uint32_t> pixels = icon_pixels(product_icon(instance_, size), size);
        paint_badge(pixels, size, shown_.look);
        icon_ = icon_from_pixels(pixels, size);
    }
    update_icon();
}

void Launcher::add_icon() {
    if (icon_added_ || window_ == nullptr) return;
    if (!icon_) show_state();
    NOTIFYICONDATAW data = icon_data(window_);
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    data.uCallbackMessage = TRAY_CALLBACK;
    data.hIcon = icon_.get();
    copy_into(data.szTip, shown_.tooltip);
    if (!::Shell_NotifyIconW(NIM_ADD, &data)) {
        // No notification area yet (a logon's shell still starting): try again shortly.
        ::SetTimer(window_, ADD_ICON_TIMER, ADD_ICON_RETRY_MS, nullptr);
        return;
    }
    ::KillTimer(window_, ADD_ICON_TIMER);
    icon_added_ = true;
    data.uVersion = NOTIFYICON_VERSION_4;
    version_4_ = ::Shell_NotifyIconW(NIM_SETVERSION, &data) != FALSE;
}

void Launcher::update_icon() {
    if (!icon_added_) return;
    NOTIFYICONDATAW data = icon_data(window_);
    data.uFlags = NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    data.hIcon = icon_.get();
    copy_into(data.szTip, shown_.tooltip);
    ::Shell_NotifyIconW(NIM_MODIFY, &data);
}

void Launcher::notify(const std::string& title, const std::string& text, bool warning) {
    if (!icon_added_) return;
    NOTIFYICONDATAW data = icon_data(window_);
    data.uFlags = NIF_INFO;
    data.dwInfoFlags = warning ? NIIF_WARNING : NIIF_INFO;
    copy_into(data.szInfoTitle, title);
    copy_into(data.szInfo, text);
    ::Shell_NotifyIconW(NIM_MODIFY, &data);
}

void Launcher::open_status_page() {
    const std::string address = status_page_address();
    const auto result = reinterpret_cast<INT_PTR>(::ShellExecuteW(
        nullptr, L"open", to_wide(address).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result <= 32) {
        notify("Status page", "The browser could not be opened; the status page is " + address,
               true);
    }
}

// Another launcher runs: it opens the status page (or starts its stopped connector). Allowed to
// bring the browser to the front, as this program was just started by the user.
bool hand_over_to_running_launcher() {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        if (const HWND window = ::FindWindowW(WINDOW_CLASS, nullptr)) {
            DWORD process = 0;
            ::GetWindowThreadProcessId(window, &process);
            if (process != 0) ::AllowSetForegroundWindow(process);
            return ::PostMessageW(window, WM_COMMAND, static_cast<WPARAM>(Command::launched_again),
                                  0) != FALSE;
        }
        // It may still be making its window.
        if (std::chrono::steady_clock::now() > deadline) return false;
        ::Sleep(100);
    }
}

// COM on the calling thread for the object's life: ShellExecute may hand an address to shell
// extensions, which need it.
class ComApartment {
public:
    ComApartment()
        : initialised_(SUCCEEDED(
              ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
    ~ComApartment() {
        if (initialised_) ::CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

private:
    bool initialised_;
};

bool connector_runs_without_launcher() {
    const Handle event(::OpenEventW(SYNCHRONIZE, FALSE, to_wide(STOP_EVENT_NAME).c_str()));
    return event != nullptr;
}

}  // namespace

int run_launcher(HINSTANCE instance) {
    const ComApartment com;
    // Held until this launcher ends (the system lets go of it with the process).
    const Handle single(::CreateMutexW(nullptr, FALSE, LAUNCHER_MUTEX));
    const bool another_launcher = single && ::GetLastError() == ERROR_ALREADY_EXISTS;
    if (another_launcher || connector_runs_without_launcher()) {
        if (another_launcher && hand_over_to_running_launcher()) return 0;
        ::ShellExecuteW(nullptr, L"open", to_wide(status_page_address()).c_str(), nullptr, nullptr,
                        SW_SHOWNORMAL);
        return 0;
    }
    Launcher launcher(instance);
    return launcher.run();
}

}  // namespace quillbarrow::tray
