-- The instrument's editor: a title bar with the model switch, and a knob for
-- every other host parameter. It runs in the controller's Lua state; edits go
-- to the host through `controller` (as automation), and host changes come
-- back through callbacks.parameterChanged.
--
-- Drawing is one drawing-operation list per paint: op codes and their
-- arguments in a flat array (see the interface layer's list of operations).
--
-- Knobs: drag up or down (fine with shift), turn the wheel, double-click for
-- the default; arrow keys move the knob touched last.
--
-- The title bar also holds the record button (a take of the instrument's
-- output goes to the recordings folder; the status line names the file) and
-- the output level meter (left and right, -60..0 dBFS, with a clip light
-- that a click clears).

local params = require 'velmora_xj3_params'
local appInfo = require 'app_info'

callbacks = callbacks or {}

local M = {}

M.width = appInfo.defaultViewWidth or 900
M.height = appInfo.defaultViewHeight or 570

local MODEL = 1
local KNOB_RADIUS = 30
local ARC_FROM, ARC_TO = -2.35, 2.35
local DRAG_PIXELS = 220

-- Colours, 0xRRGGBBAA.
local colours = {
  panelTop = 0x2E2A27FF,
  panelBottom = 0x171518FF,
  bar = 0x3A3633FF,
  barLine = 0x5A524BFF,
  title = 0xF2E6D0FF,
  subtitle = 0xA89A88FF,
  label = 0xD9CDB8FF,
  value = 0xF5B841FF,
  knobBody = 0x101012FF,
  knobRim = 0x4C4741FF,
  track = 0x3B3836FF,
  arc = 0xF5A623FF,
  pointer = 0xFFF4E0FF,
  buttonOff = 0x24211FFF,
  buttonOn = 0xC9822AFF,
  buttonText = 0xF2E6D0FF,
  record = 0xE0392BFF,
  meterBack = 0x101012FF,
  meterLow = 0x6FBF4AFF,
  meterHigh = 0xF5B841FF,
  clip = 0xE0392BFF,
}

local fonts = {}
local function font(name, face, style, size)
  if not fonts[name] then fonts[name] = platformGUI.createFont(face, style, size) end
  return fonts[name]
end

-- ---- parameters --------------------------------------------------------------

-- The host's 0..1 value to the plain value, through the same curve as the
-- parameter storage: a `mid` value sits at the middle of the knob's travel.
local function curveOf(p)
  local range = p.max - p.min
  local mid = p.mid or (p.min + p.max) / 2
  local h = range ~= 0 and (mid - p.min) / range or 0.5
  if math.abs(0.5 - h) <= 0.0001 or h <= 0 or h >= 1 then return nil end
  local a = math.log(1 / h - 1)
  return 2 * a, math.exp(2 * a) - 1
end

function M.toPlain(i, n)
  local p = params.list[i]
  local curve, scale = curveOf(p)
  if not curve then return p.min + (p.max - p.min) * n end
  return p.min + (p.max - p.min) * (math.exp(curve * n) - 1) / scale
end

function M.toNormalised(i, v)
  local p = params.list[i]
  local range = p.max - p.min
  if range == 0 then return 0 end
  local x = (v - p.min) / range
  local curve, scale = curveOf(p)
  if curve then x = math.log(1 + x * scale) / curve end
  return math.max(0, math.min(1, x))
end

-- Knob positions (0..1). The controller speaks plain values.
local values = {}
local function value(i)
  if values[i] == nil then
    local c = rawget(_G, 'controller')
    values[i] = M.toNormalised(i, c and c.getParameter(i) or params.list[i].default)
  end
  return values[i]
end

local formatters = {}
function M.valueText(i)
  local p = params.list[i]
  local plain = M.toPlain(i, value(i))
  if p.choices then
    local k = math.floor(plain - p.min + 0.5) + 1
    return p.choices[math.max(1, math.min(#p.choices, k))] or ''
  end
  local lib = rawget(_G, 'qvnValueFormatters')
  if p.formatter and lib then
    formatters[p.formatter] = formatters[p.formatter] or lib.get(p.formatter)
    local f = formatters[p.formatter]
    if f then
      local ok, text = pcall(f.ValueToString, f, plain * (p.formatterFactor or 1), p.min, p.max, p.mid or p.min)
      if ok and text then return text end
    end
  end
  return string.format('%.2f', plain)
end

local function setValue(i, v)
  v = math.max(0, math.min(1, v))
  local plain = M.toPlain(i, v)
  -- Stepped parameters hold whole numbers.
  if params.list[i].choices then plain = math.floor(plain + 0.5) end
  values[i] = v
  local c = rawget(_G, 'controller')
  if c then c.setParameter(i, plain) end
  platformGUI.redraw()
end

-- ---- recording and the output meter -------------------------------------------

-- The controller's script runs in the same Lua state as the editor: the
-- record button calls it directly. Without it the editor asks by message.
local function controllerScript()
  local loaded = rawget(_G, 'package') and package.loaded['synth_controller']
  return type(loaded) == 'table' and loaded or nil
end

function M.recordingState()
  local sc = controllerScript()
  return sc and sc.recording or { state = 'idle' }
end

function M.toggleRecording()
  local sc = controllerScript()
  local recording = M.recordingState().state == 'recording'
  if sc then
    if recording then
      sc.stopRecording()
      -- The take's waveform and name (gui/recording_view.lua).
      local r = M.recordingState()
      if r.state == 'saved' or r.state == 'failed' then
        local ok, problem = pcall(function() require('recording_view').show(r.file) end)
        if not ok then io.stderr:write('ERROR app: the take view: ', tostring(problem), '\n') end
      end
    else
      sc.startRecording()
    end
  else
    local c = rawget(_G, 'controller')
    if c and c.send then c.send(recording and 'record stop' or 'record start') end
  end
  platformGUI.redraw()
end

function M.recordingStatus()
  local r = M.recordingState()
  local file = r.file or ''
  if r.state == 'recording' then return 'Recording  ' .. file end
  if r.state == 'saved' then return 'Saved in the recordings folder:  ' .. file end
  if r.state == 'failed' then return 'Recording failed:  ' .. file end
  if r.state == 'refused' then return r.reason or '' end
  return ''
end

-- Output level per side in dBFS (the controller's meter reads 20 at full
-- scale), and the clip lights the audio side latches.
local METER_SLOTS = { level = { 129, 130 }, over = { 131, 132 } }
local METER_FLOOR = -60
M.meter = { level = { METER_FLOOR, METER_FLOOR }, over = { false, false } }

function M.readMeter()
  local synthLib = rawget(_G, 'synth')
  if not synthLib or not synthLib.getDSPAtomicSlot then return false end
  local changed = false
  for side = 1, 2 do
    local level = math.max(METER_FLOOR, math.min(0, (synthLib.getDSPAtomicSlot(METER_SLOTS.level[side]) or -100) - 20))
    local over = (synthLib.getDSPAtomicSlot(METER_SLOTS.over[side]) or 0) >= 1
    if math.abs(level - M.meter.level[side]) >= 0.25 or over ~= M.meter.over[side] then changed = true end
    M.meter.level[side], M.meter.over[side] = level, over
  end
  return changed
end

local function clearClipLights()
  local synthLib = rawget(_G, 'synth')
  if synthLib and synthLib.setDSPAtomicSlot then
    for side = 1, 2 do synthLib.setDSPAtomicSlot(METER_SLOTS.over[side], 0) end
  end
  M.meter.over = { false, false }
  platformGUI.redraw()
end

-- ---- layout ------------------------------------------------------------------

M.knobs = {}
do
  local knobIndices = {}
  for i = 1, params.count do
    if i ~= MODEL then knobIndices[#knobIndices + 1] = i end
  end
  -- At least two rows and at most ten knobs to a row; the standalone program
  -- keeps the last cell (bottom right) free for its setup button.
  local cells = #knobIndices + (rawget(_G, 'QVN_IS_STANDALONE') and 1 or 0)
  local rows = math.max(2, math.ceil(cells / 10))
  local columns = math.max(1, math.ceil(cells / rows))
  M.cellWidth = M.width / columns
  for n, i in ipairs(knobIndices) do
    local row = math.floor((n - 1) / columns)
    local column = (n - 1) % columns
    M.knobs[#M.knobs + 1] = { index = i, x = M.cellWidth * column + M.cellWidth / 2, y = 168 + row * 150 }
  end
end

M.modelButtons = {}
for k, text in ipairs(params.list[MODEL].choices) do
  M.modelButtons[k] = { x = M.width - 250 + (k - 1) * 116, y = 16, w = 108, h = 34, text = text, plain = k - 1 }
end

M.recordButton = { x = 430, y = 16, w = 64, h = 34 }
-- The preset browser (gui/preset_browser.lua) opens at the right, below it.
M.presetsButton = { x = M.width - 100, y = 72, w = 88, h = 26, text = 'PRESETS' }
M.presetsArea = { x = M.width - 348, y = 104, w = 340, h = M.height - 112 }
M.meterBox = { x = 504, y = 18, w = 56, h = 30 }

local function inside(box, x, y)
  return x >= box.x and x < box.x + box.w and y >= box.y and y < box.y + box.h
end

-- The standalone program has no host to choose the audio and MIDI devices:
-- a button of its own, in the free place after the last knob, opens its
-- setup panel.
if rawget(_G, 'QVN_IS_STANDALONE') then
  M.setupButton = { x = M.width - 92, y = M.height - 112, w = 80, h = 32, text = 'SETUP' }
end

function M.setupButtonAt(x, y)
  return M.setupButton ~= nil and inside(M.setupButton, x, y)
end

function M.knobAt(x, y)
  for _, knob in ipairs(M.knobs) do
    local dx, dy = x - knob.x, y - knob.y
    if dx * dx + dy * dy <= (KNOB_RADIUS + 8) ^ 2 then return knob end
  end
  return nil
end

function M.buttonAt(x, y)
  for _, b in ipairs(M.modelButtons) do
    if x >= b.x and x < b.x + b.w and y >= b.y and y < b.y + b.h then return b end
  end
  return nil
end

-- ---- drawing -----------------------------------------------------------------

function M.paintList()
  local list = { n = 0 }
  local function op(...)
    local args = { ... }
    for k = 1, select('#', ...) do list[list.n + k] = args[k] end
    list.n = list.n + select('#', ...)
  end
  local W, H = M.width, M.height
  local function split(c)
    return math.floor(c / 0x1000000) % 256, math.floor(c / 0x10000) % 256, math.floor(c / 0x100) % 256, c % 256
  end
  local function gradient(x, y, w, h, c1, c2)
    local r1, g1, b1, a1 = split(c1)
    local r2, g2, b2, a2 = split(c2)
    op(251, x, y, w, h, r1, g1, b1, a1, r2, g2, b2, a2, x, y, x, y + h)
  end

  -- Panel and title bar.
  gradient(0, 0, W, H, colours.panelTop, colours.panelBottom)
  gradient(0, 0, W, 66, colours.bar, colours.panelTop)
  op(1250, 0, 66, W, 1, colours.barLine)
  op(1400, 24, 42, 'VELMORA XJ-3', colours.title, font('title', 1, 1, 26), 'left')
  op(1400, 226, 41, appInfo.vendorName .. '  electric piano', colours.subtitle, font('small', 1, 0, 13), 'left')

  -- The model switch.
  op(1405, M.width - 330, 16, 70, 34, 'MODEL', colours.subtitle, font('small', 1, 0, 13), 'left')
  local model = M.toPlain(MODEL, value(MODEL)) >= 0.5 and 1 or 0
  for _, b in ipairs(M.modelButtons) do
    local on = b.plain == model
    op(1260, b.x, b.y, b.w, b.h, on and colours.buttonOn or colours.buttonOff, 6)
    local r, g, bl, a = split(colours.barLine)
    op(210, b.x, b.y, b.w, b.h, r, g, bl, a, 1, 6)
    op(1405, b.x, b.y, b.w, b.h, b.text, colours.buttonText, font('button', 1, 1, 15), 'center')
  end

  -- Record button, status line and output meter.
  local recording = M.recordingState().state == 'recording'
  local rb = M.recordButton
  op(1260, rb.x, rb.y, rb.w, rb.h, colours.buttonOff, 6)
  do
    local r, g, bl, a = split(recording and colours.record or colours.barLine)
    op(210, rb.x, rb.y, rb.w, rb.h, r, g, bl, a, 1, 6)
  end
  op(1260, rb.x + 9, rb.y + 11, 12, 12, colours.record, recording and 2 or 6)
  op(1405, rb.x + 24, rb.y, rb.w - 26, rb.h, recording and 'STOP' or 'REC', colours.buttonText, font('button', 1, 1, 15),
    'left')
  local status = M.recordingStatus()
  if status ~= '' then op(1400, 24, 88, status, colours.subtitle, font('small', 1, 0, 13), 'left') end
  local mb = M.meterBox
  local barHeight = 10
  for side = 1, 2 do
    local y = mb.y + (side - 1) * (barHeight + 4)
    op(1260, mb.x, y, mb.w - 10, barHeight, colours.meterBack, 2)
    local fraction = (M.meter.level[side] - METER_FLOOR) / -METER_FLOOR
    if fraction > 0.01 then
      op(1260, mb.x, y, (mb.w - 10) * fraction, barHeight, M.meter.level[side] > -6 and colours.meterHigh or colours.meterLow, 2)
    end
    op(1260, mb.x + mb.w - 7, y, 7, barHeight, M.meter.over[side] and colours.clip or colours.meterBack, 2)
  end

  for _, b in ipairs({ M.presetsButton, M.setupButton }) do
    op(1260, b.x, b.y, b.w, b.h, colours.buttonOff, 6)
    local r, g, bl, a = split(colours.barLine)
    op(210, b.x, b.y, b.w, b.h, r, g, bl, a, 1, 6)
    op(1405, b.x, b.y, b.w, b.h, b.text, colours.buttonText, font('button', 1, 1, 15), 'center')
  end

  -- Knobs.
  for _, knob in ipairs(M.knobs) do
    local i, x, y, R = knob.index, knob.x, knob.y, KNOB_RADIUS
    local v = value(i)
    local half = M.cellWidth / 2 - 2
    op(1410, x - half, y - R - 34, 2 * half, 20, params.list[i].name, colours.label, font('label', 1, 0, 14), 'center')
    op(1260, x - R, y - R, 2 * R, 2 * R, colours.knobRim, R)
    op(1260, x - R + 5, y - R + 5, 2 * R - 10, 2 * R - 10, colours.knobBody, R - 5)
    local tr, tg, tb, ta = split(colours.track)
    op(220, x - R - 8, y - R - 8, 2 * R + 16, 2 * R + 16, tr, tg, tb, ta, ARC_FROM, ARC_TO, 4)
    local angle = ARC_FROM + (ARC_TO - ARC_FROM) * v
    if angle > ARC_FROM + 0.01 then
      local ar, ag, ab, aa = split(colours.arc)
      op(220, x - R - 8, y - R - 8, 2 * R + 16, 2 * R + 16, ar, ag, ab, aa, ARC_FROM, angle, 4)
    end
    local px, py = x + math.sin(angle) * (R - 9), y - math.cos(angle) * (R - 9)
    op(1100, x + math.sin(angle) * 6, y - math.cos(angle) * 6, px, py, colours.pointer, 3, true)
    op(1410, x - half, y + R + 12, 2 * half, 20, M.valueText(i), colours.value, font('value', 1, 0, 14), 'center')
  end
  return list
end

-- ---- events ------------------------------------------------------------------

local drag = nil
local lastKnob = nil

-- The interface's data folders ("Fonts", "Bitmaps") lie beside the scripts;
-- a font kept elsewhere is reached through a "<file>.qvnlink" text file in
-- Fonts whose first line names its folder.
function callbacks.getDataPath(kind)
  return (SCRIPT_DIRECTORY or '.') .. '/' .. kind
end

function callbacks.onPaint()
  return M.paintList()
end

function callbacks.onMouseDown(x, y, button, clicks, shift)
  if inside(M.recordButton, x, y) then
    M.toggleRecording()
    return true
  end
  if inside(M.meterBox, x, y) then
    clearClipLights()
    return true
  end
  if M.setupButtonAt(x, y) then
    platformGUI.showAudioAndMidiSetup()
    return true
  end
  if inside(M.presetsButton, x, y) then
    local ok, problem = pcall(function() require('preset_browser').open(M, M.presetsArea) end)
    if not ok then io.stderr:write('ERROR app: the preset browser: ', tostring(problem), '\n') end
    return true
  end
  local b = M.buttonAt(x, y)
  if b then
    local c = rawget(_G, 'controller')
    if c then c.beginParameterChange(MODEL) end
    setValue(MODEL, M.toNormalised(MODEL, b.plain))
    if c then c.endParameterChange(MODEL) end
    return true
  end
  local knob = M.knobAt(x, y)
  if not knob then return false end
  lastKnob = knob
  local c = rawget(_G, 'controller')
  if c then c.beginParameterChange(knob.index) end
  if clicks >= 2 then
    setValue(knob.index, M.toNormalised(knob.index, params.list[knob.index].default))
  end
  drag = { knob = knob, start = value(knob.index), y = y }
  return true
end

function callbacks.onMouseDrag(x, y, shift)
  if not drag then return false end
  local pixels = shift and DRAG_PIXELS * 5 or DRAG_PIXELS
  setValue(drag.knob.index, drag.start + (drag.y - y) / pixels)
  return true
end

function callbacks.onMouseUp()
  if not drag then return false end
  local c = rawget(_G, 'controller')
  if c then c.endParameterChange(drag.knob.index) end
  drag = nil
  return true
end

function callbacks.onMouseWheel(x, y, dx, dy)
  local knob = M.knobAt(x, y)
  if not knob then return false end
  lastKnob = knob
  local c = rawget(_G, 'controller')
  if c then c.beginParameterChange(knob.index) end
  setValue(knob.index, value(knob.index) + dy / 128 * 0.02)
  if c then c.endParameterChange(knob.index) end
  return true
end

function callbacks.onKeyPressed(text, key, shift)
  if not lastKnob then return false end
  local step = shift and 0.002 or 0.01
  local delta = (key == 'up' or key == 'right') and step or (key == 'down' or key == 'left') and -step or nil
  if not delta then return false end
  setValue(lastKnob.index, value(lastKnob.index) + delta)
  return true
end

-- Host automation and other editors move the knobs too.
function callbacks.parameterChanged(i, plain)
  if params.list[i] then
    values[i] = M.toNormalised(i, plain)
    platformGUI.redraw()
  end
end

-- Twenty meter readings a second; a redraw only when one moved.
function callbacks.onTimer()
  if M.readMeter() then platformGUI.redraw() end
end
pcall(function() platformGUI.setTimerInterval(0.05) end)

-- The editor's controller library has just been registered: read the values.
function callbacks.initParameters()
  values = {}
  platformGUI.redraw()
end

return M
