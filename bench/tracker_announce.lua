-- wrk script for the tracker benchmark: announces with random peer ids over a pool of info
-- hashes (so swarms form and replies carry peers), each request with "Connection: close" as
-- every tracker client sends it and as the embedded tracker answers.
--
--   wrk -s tracker_announce.lua http://127.0.0.1:PORT -- HASHFILE
--
-- HASHFILE holds the pool, one info hash in hex per line (the same file is the whitelist of a
-- tracker that tracks only listed torrents).

local threads = {}
local counter = 1

function setup(thread)
    thread:set("id", counter)
    counter = counter + 1
end

local function random_escaped(n)
    local t = {}
    for i = 1, n do
        t[i] = string.format("%%%02X", math.random(0, 255))
    end
    return table.concat(t)
end

local pool = {}

function init(args)
    math.randomseed(os.time() * 1000 + (id or 0))
    for line in io.lines(args[1]) do
        local hex = line:match("^(%x+)$")
        if hex and #hex == 40 then
            pool[#pool + 1] = hex:gsub("%x%x", function(b) return "%" .. b:upper() end)
        end
    end
end

function request()
    local path = "/announce?info_hash=" .. pool[math.random(1, #pool)] ..
        "&peer_id=" .. random_escaped(20) ..
        "&port=" .. math.random(1024, 65535) ..
        "&uploaded=0&downloaded=0&left=" .. (math.random(0, 3) == 0 and 0 or 1000000) ..
        "&compact=1"
    return wrk.format("GET", path, { ["Connection"] = "close" })
end
