-- The user's own files of the product (presets, the editor's settings, the
-- standalone's kept sound and settings): where they live, reading one
-- (never anything but a regular file of a sane size: a FIFO or a device
-- put in its place would block or flood the reader), and writing one so
-- that a program stopped half-way never leaves half a file behind.

local appInfo = require 'app_info'

local M = {}

-- The product's folder of the user's own files (presets, the standalone's
-- settings, these): Quorvane/Velmora XJ-3 in the user's data folder as the
-- engine names it ($XDG_CONFIG_HOME, else ~/.config; the engine's utf8
-- library is opened in every Lua state it boots).
function M.folder()
  return utf8.getuserdatapath() .. '/' .. appInfo.vendorName .. '/' .. appInfo.productName
end

-- Each folder of the path, from the root; those that exist stay as they are.
local function makeFolders(folder)
  local u = rawget(_G, 'utf8')
  if not (u and u.mkdir) then return end
  local sofar = ''
  for part in folder:gmatch('[^/]+') do
    sofar = sofar .. '/' .. part
    u.mkdir(sofar)
  end
end

-- Far above any file of the user's the product writes; a larger one is not read.
M.maxTextBytes = 8 * 1024 * 1024

-- The file's text; nil and no reason when there is none; nil and the reason
-- when it cannot be read (not a regular file, larger than `limit` bytes,
-- M.maxTextBytes when not given). At most limit + 1 bytes are read whatever
-- the file's size says: a file of the system (/proc) linked in its place
-- says 0 and may never end.
function M.readTextFile(path, limit)
  limit = limit or M.maxTextBytes
  local u = rawget(_G, 'utf8')
  local info = u and u.stat and u.stat(path)
  if not info then return nil end
  if info.type ~= 'regular' then return nil, 'it is not a regular file' end
  local tooLarge = 'it is larger than ' .. limit .. ' bytes'
  if info.size > limit then return nil, tooLarge end
  local f, problem = io.open(path, 'rb')
  if not f then return nil, problem end
  local text = f:read(limit + 1)
  f:close()
  if text == nil then return '' end  -- nothing before the end
  if #text > limit then return nil, tooLarge end
  return text
end

-- Writes a text file beside its place and moves it over: a program stopped
-- half-way never leaves half a file behind. Its folders are made. True, or
-- false and the reason.
function M.writeTextFile(path, text)
  makeFolders(path:match('^(.*)/[^/]*$'))
  local temporary = path .. '.new'
  local function fail(problem)
    os.remove(temporary)
    return false, tostring(problem)
  end
  -- Whatever lies under the temporary name (a leftover, a FIFO that would
  -- block the open) goes first.
  os.remove(temporary)
  local f, problem = io.open(temporary, 'wb')
  if not f then return fail(problem) end
  local written, writeProblem = f:write(text)
  local closed, closeProblem = f:close()
  if not written or not closed then return fail(writeProblem or closeProblem) end
  local moved, moveProblem = os.rename(temporary, path)
  if not moved then return fail(moveProblem) end
  return true
end

return M
