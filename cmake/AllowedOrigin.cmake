# The one origin that the local API admits. It must be written as a browser serialises it:
# "https://", the host in lower case, ":port" only when the port is not 443, nothing after.
set(QUILLBARROW_ALLOWED_ORIGIN "https://app.quillbarrow.com"
    CACHE STRING "The point-of-sale page's origin admitted by the local API")

set(origin_host "[a-z0-9]([a-z0-9-]*[a-z0-9])?(\\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)*")
if(NOT QUILLBARROW_ALLOWED_ORIGIN MATCHES "^https://${origin_host}(:[0-9]+)?$")
    message(FATAL_ERROR "QUILLBARROW_ALLOWED_ORIGIN must look like https://host or https://host:port "
                        "(lower case, no path, no trailing /); got '${QUILLBARROW_ALLOWED_ORIGIN}'")
endif()
if(QUILLBARROW_ALLOWED_ORIGIN MATCHES ":([0-9]+)$")
    set(origin_port ${CMAKE_MATCH_1})
    if(origin_port STREQUAL "443" OR origin_port MATCHES "^0" OR origin_port GREATER 65535)
        message(FATAL_ERROR "QUILLBARROW_ALLOWED_ORIGIN: write port ${origin_port} as a browser "
                            "would (no :443, no leading zeros, at most 65535)")
    endif()
endif()
