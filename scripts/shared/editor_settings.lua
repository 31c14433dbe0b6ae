-- The editor's settings that belong to the user rather than to a project:
-- the zoom. Kept in a small text file of "key value" lines in the user's
-- configuration folder ($XDG_CONFIG_HOME, else ~/.config), under
-- Quorvane/Velmora XJ-3/Editor.txt. Read by the controller (the size the editor opens
-- at) and the editor (its zoom menu).

local userFiles = require 'user_files'

local M = {}

-- The zoom steps the editor offers, as scale factors.
M.zoomSteps = { 0.75, 1, 1.25, 1.5, 2 }

function M.path()
  return userFiles.folder() .. '/Editor.txt'
end

-- Far above what the file holds (a line or two); a larger one is damaged and not read.
M.maxBytes = 512

-- The nearest offered step; 1 for anything that is not a number.
function M.legalZoom(z)
  z = tonumber(z)
  if not z or z ~= z then return 1 end
  local best = 1
  for _, step in ipairs(M.zoomSteps) do
    if math.abs(step - z) < math.abs(best - z) then best = step end
  end
  return best
end

-- Every "key value" line of the file; an empty table when there is none
-- or it cannot be read (said on stderr).
function M.read()
  local settings = {}
  local path = M.path()
  local text, problem = userFiles.readTextFile(path, M.maxBytes)
  if not text then
    if problem then io.stderr:write('ERROR editor_settings: ', path, ' is not read (', problem, ')\n') end
    return settings
  end
  return M.parse(text)
end

-- The "key value" lines of a text, line by line with anchored patterns (the
-- time stays in step with the length, whatever the text holds).
function M.parse(text)
  local settings = {}
  for line in text:gmatch('[^\r\n]+') do
    local key, value = line:match('^[ \t]*([%w_]+)[ \t]+(.*)$')
    if key then settings[key] = value end
  end
  return settings
end

-- The zoom the user chose, else `default` (1 when not given).
function M.zoom(default)
  local z = M.read().zoom
  if z == nil then return default or 1 end
  return M.legalZoom(z)
end

-- Writes the file beside and moves it over the old one; false and the reason
-- when that cannot be done (the zoom then holds for this session only).
function M.write(settings)
  local path = M.path()
  local keys = {}
  for key in pairs(settings) do keys[#keys + 1] = key end
  table.sort(keys)
  local lines = {}
  for _, key in ipairs(keys) do lines[#lines + 1] = key .. ' ' .. tostring(settings[key]) end
  return userFiles.writeTextFile(path, table.concat(lines, '\n') .. '\n')
end

function M.setZoom(z)
  local settings = M.read()
  settings.zoom = string.format('%g', M.legalZoom(z))
  return M.write(settings)
end

return M
