-- wrk script: a mix of the page's everyday calls on the local API, in a fixed cycle per
-- thread of eight requests: four GET /health, two GET /status and two POST /select-printer
-- (alternating between two printers that the fake lpstat lists).
--
-- The connector answers HTTP/1.0 and closes every connection after one response. Each request
-- says "Connection: close" so that wrk expects the close and reconnects instead of counting
-- it as a read error.
--
-- Responses are tallied per status code in every thread and printed by done(), so a non-2xx
-- answer shows what it was.

local close = { ["Connection"] = "close" }
local select_headers = { ["Connection"] = "close", ["Content-Type"] = "application/json" }

local cycle = {}
local position = 0
statuses = {}  -- global: done() reads it from each thread

function init(args)
    local health = wrk.format("GET", "/health", close)
    local status = wrk.format("GET", "/status", close)
    local counter = wrk.format("POST", "/select-printer", select_headers,
        '{"printer_name": "Counter"}')
    local kitchen = wrk.format("POST", "/select-printer", select_headers,
        '{"printer_name": "Kitchen-58"}')
    cycle = { health, status, health, counter, health, status, health, kitchen }
end

function request()
    position = position % #cycle + 1
    return cycle[position]
end

function response(status, headers, body)
    statuses[status] = (statuses[status] or 0) + 1
end

local threads = {}

function setup(thread)
    table.insert(threads, thread)
end

function done(summary, latency, requests)
    local totals = {}
    for _, thread in ipairs(threads) do
        local counts = thread:get("statuses")
        for status, count in pairs(counts) do
            totals[status] = (totals[status] or 0) + count
        end
    end
    local codes = {}
    for status in pairs(totals) do table.insert(codes, status) end
    table.sort(codes)
    for _, status in ipairs(codes) do
        io.write(string.format("status %d: %d\n", status, totals[status]))
    end
end
