-- wrk script: GET requests for random aligned byte ranges of one file. No response() hook:
-- with one, wrk hands every body to Lua, and that copying would be what is measured.
-- Set by the caller: FILE_SIZE and RANGE_SIZE (bytes), in the environment.
local file_size = tonumber(os.getenv("FILE_SIZE"))
local range_size = tonumber(os.getenv("RANGE_SIZE"))
local slots = math.floor(file_size / range_size)

function setup(thread)
  thread:set("seed", math.random(1, 1000000))
end

function init(args)
  math.randomseed(seed)
end

function request()
  local first = math.random(0, slots - 1) * range_size
  return wrk.format("GET", nil, {Range = "bytes=" .. first .. "-" .. (first + range_size - 1)})
end

function done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("RESULT %d %d %d %d\n", summary.requests, summary.bytes,
    summary.duration, e.connect + e.read + e.write + e.status + e.timeout))
end
