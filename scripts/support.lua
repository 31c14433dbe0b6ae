-- Run by the engine in every Lua state it boots, with this file's own path as
-- its argument. Makes the script modules that lie beside it reachable through
-- require, whether the scripts are installed or sit in a data folder next to
-- the engine. Only these folders: the engine's boot leaves no other (no
-- working directory, no system folder, no native module), so a script that
-- is missing here is reported as missing, never found somewhere else.
local here = ...
local folder = type(here) == 'string' and here:match('^(.*)/[^/]*$') or nil
if folder then
  local patterns = {}
  for _, sub in ipairs({ '', 'synth/', 'gui/', 'shared/' }) do
    patterns[#patterns + 1] = folder .. '/' .. sub .. '?.lua'
  end
  package.path = table.concat(patterns, ';')
  package.cpath = ''
  SCRIPT_DIRECTORY = folder
end
