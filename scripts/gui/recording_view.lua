-- The recorded take's waveform: after STOP the editor shows the take as the
-- interface's waveform display draws it (one bar per 50 ms, left channel
-- above, right below) with its file name, in a panel over the editor that a
-- click on its close box (or the next take) takes away.
--
-- The graph's "waveform" module (`take_waveform`, fed with what the
-- recorder takes) writes into the arrays of two displays made when a take
-- starts (the controller script tells this module, `takeEvent`); when the
-- take ends it is handed another pair, so the take's stay as they were. A
-- take longer than the row shows its last part.
--
-- The editor calls `M.show(fileName, area)` after STOP; `area` ({x, y, w, h}
-- in the editor's pixels) is where the panel goes, by default a strip along
-- the editor's bottom; it lies over the editor (gui/editor_overlay.lua).

local appInfo = require 'app_info'
local overlay = require 'editor_overlay'
local look = require 'editor_style'
local params = require 'velmora_xj3_params'

local M = {}

-- Special request of the graph interface: a display's array for a module.
local WAVEFORM_BUFFER = 1003
-- Pixels from one bar to the next (bars are 3 pixels wide).
M.barPitch = 4

local colours = look.colours

-- The panel's place: set by the last call that gave one, else the default.
function M.defaultArea(width, height)
  width = width or appInfo.defaultViewWidth
  height = height or appInfo.defaultViewHeight
  return { x = 12, y = height - 176, w = width - 24, h = 164 }
end
M.area = M.defaultArea()

-- Where the parts lie inside the panel: the title line, the close box and
-- the two waveform rows.
function M.layout(area)
  local a = area or M.area
  local rowHeight = math.floor((a.h - 44) / 2)
  return {
    title = { x = a.x + 12, y = a.y + 6, w = a.w - 48, h = 24 },
    close = { x = a.x + a.w - 30, y = a.y + 6, w = 22, h = 22 },
    rows = {
      { x = a.x + 12, y = a.y + 34, w = a.w - 24, h = rowHeight },
      { x = a.x + 12, y = a.y + 38 + rowHeight, w = a.w - 24, h = rowHeight },
    },
  }
end

-- The take under way: its two displays (left, right), and those of the take
-- shown; `spare` is what the module writes into between takes.
local live, spare = nil, nil
M.take = nil      -- { displays = {left, right}, file = name, state = 'saved' | 'failed' }
M.visible = false

local function newDisplays(area)
  local G = rawget(_G, 'platformGUI')
  if not (G and G.createWaveform) then return nil end
  local row = M.layout(area).rows[1]
  local bars = math.max(8, math.floor(row.w / M.barPitch))
  return { G.createWaveform(row.w, row.h, bars), G.createWaveform(row.w, row.h, bars), bars = bars,
           w = row.w, h = row.h }
end

-- Hands a pair of displays to the module; true when it took both.
local function join(displays)
  local s = rawget(_G, 'synth')
  if not (displays and s and s.specialRequest) then return false end
  local taken = true
  for index = 0, 1 do
    local ok, result = pcall(s.specialRequest, WAVEFORM_BUFFER,
      { module = params.takeWaveformModule, index = index, buffer = displays[index + 1]:GetValues() })
    taken = taken and ok and result == 1
  end
  return taken
end

-- From the controller script: 'start' when a take starts, 'saved' or
-- 'failed' when it ends.
function M.takeEvent(event, file)
  if event == 'start' then
    live = newDisplays(M.area)
    if not join(live) then live = nil end
    M.hide()
    return
  end
  if not live then return end
  -- The take's displays keep what they hold: the module writes elsewhere.
  spare = spare or newDisplays(M.area)
  join(spare)
  M.take = { displays = live, file = file, state = event }
  live = nil
end

-- ---- in the editor -----------------------------------------------------------------

-- What the panel's title line says.
function M.titleText()
  local take = M.take
  if not take then return 'No take recorded yet' end
  if take.state == 'failed' then return 'Not saved:  ' .. (take.file or '') end
  return take.file or ''
end

-- The panel's drawing operations.
function M.appendPaint(op)
  local L = M.layout(M.area)
  look.box(op, M.area, colours.panel, colours.barLine, 8)
  op(look.ops.boxText, L.title.x, L.title.y, L.title.w, L.title.h, M.titleText(), colours.title, look.font(1, 14),
    'left')
  local c = L.close
  op(look.ops.boxText, c.x, c.y, c.w, c.h, 'X', colours.label, look.font(1, 14), 'center')
  local displays = M.take and M.take.displays
  for side = 1, 2 do
    local row = L.rows[side]
    op(look.ops.fill, row.x, row.y + math.floor(row.h / 2), row.w, 1, colours.track)
    if displays then op(look.ops.painter, displays[side], row.x, row.y) end
  end
end

function M.mouseDown(x, y)
  if look.inside(M.layout().close, x, y) then M.hide() end
end

-- Shows the last take (named `fileName`) in `area`, or the last area given.
function M.show(fileName, area)
  if type(area) == 'table' and area.w and area.h then M.area = { x = area.x, y = area.y, w = area.w, h = area.h } end
  if fileName and not (M.take and M.take.file == fileName) then
    -- A take this module did not follow (it started before the editor
    -- could watch it): its name, without a waveform.
    M.take = { file = fileName, state = 'saved' }
  end
  M.visible = true
  overlay.add(M)
  overlay.redraw()
  return true
end

function M.hide()
  if not M.visible then return end
  M.visible = false
  overlay.redraw()
end

return M
