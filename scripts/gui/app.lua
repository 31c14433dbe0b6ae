-- The instrument's editor, laid out as a player reads it: a header (presets,
-- record button, output meter, zoom, and in the standalone program its
-- setup button), then titled sections: the piano, the tremolo, EQ and amp,
-- and the effect. It runs in the controller's Lua state; edits go to the
-- host through `controller` (as automation), and host changes come back
-- through callbacks.parameterChanged.
--
-- Drawing is one drawing-operation list per paint: op codes and their
-- arguments in a flat array (see the interface layer's list of operations).
--
-- Knobs: drag up or down (fine with shift), turn the wheel, double-click for
-- the default; arrow keys move the knob touched last. A click on the value
-- under a knob, or "Type a value" in its right-click menu, opens a field to
-- type the value in the units it shows. Its menu also offers MIDI Learn:
-- the next controller (CC) moved drives the knob, which then shows "CC n"
-- under it ("Learn…" while it waits; Escape or the menu again cancels), and
-- "Forget MIDI CC n" undoes it. Switches are buttons; choices open a menu.
--
-- The record button makes a take of the instrument's output in the
-- recordings folder (the status line names the file); the output level
-- meter shows left and right, -60..0 dBFS, with a clip light a click clears.

local params = require 'velmora_xj3_params'
local appInfo = require 'app_info'
local look = require 'editor_style'
local editorSettings = require 'editor_settings'

callbacks = callbacks or {}

local M = {}

M.width = appInfo.defaultViewWidth
M.height = appInfo.defaultViewHeight

local MODEL = 1
local KNOB_RADIUS = 20
local ARC_FROM, ARC_TO = -2.35, 2.35
local DRAG_PIXELS = 220

local colours = look.colours
local OP = look.ops


-- ---- parameters --------------------------------------------------------------

-- The host's 0..1 value to the plain value and back (the storage's curve).
M.toPlain = params.toPlain
M.toNormalised = params.toNormalised

-- Knob positions (0..1). The controller speaks plain values.
local values = {}
local function value(i)
  if values[i] == nil then
    local c = rawget(_G, 'controller')
    values[i] = M.toNormalised(i, c and c.getParameter(i) or params.list[i].default)
  end
  return values[i]
end

-- The choice (0 the first) of a stepped parameter at knob position v.
local function choiceAt(i, v)
  local p = params.list[i]
  return math.max(0, math.min(#p.choices - 1, math.floor(M.toPlain(i, v) - p.min + 0.5)))
end

-- What the knob shows at position v.
function M.textAt(i, v)
  local plain = M.toPlain(i, v)
  local ok, text = pcall(params.displayText, i, plain)
  if ok and text then return text end
  return string.format('%.2f', plain)
end

-- What the knob shows now.
function M.valueText(i) return M.textAt(i, value(i)) end

local function setValue(i, v)
  v = math.max(0, math.min(1, v))
  local plain = M.toPlain(i, v)  -- a stepped parameter's is a whole number
  values[i] = v
  local c = rawget(_G, 'controller')
  if c then c.setParameter(i, plain) end
  platformGUI.redraw()
end

-- A change made at once (a click, a typed value, a turn of the wheel): the
-- host hears it as one gesture of its own.
local function setAsGesture(i, v)
  local c = rawget(_G, 'controller')
  if c then c.beginParameterChange(i) end
  setValue(i, v)
  if c then c.endParameterChange(i) end
end

-- The knob's position at the parameter's default.
local function defaultPosition(i)
  return M.toNormalised(i, params.list[i].default)
end

-- Where the knob's lit arc starts: at the bottom of its travel, or for a
-- knob whose range lies evenly about 0 (the pick-up position, the EQ gains,
-- the effect's knobs) at its 0, so its centre reads as the centre.
function M.arcOrigin(i)
  local p = params.list[i]
  if not p.choices and p.min < 0 and p.max == -p.min then return M.toNormalised(i, 0) end
  return 0
end

-- ---- recording and the output meter -------------------------------------------

-- The controller's script runs in the same Lua state as the editor: the
-- record button calls it directly. Without it the editor asks by message.
local controllerScript = look.controllerScript

-- Calls the controller's script directly, else sends it the message.
local function askController(direct, message)
  local sc = controllerScript()
  if sc then
    direct(sc)
  else
    local c = rawget(_G, 'controller')
    if c and c.send then c.send(message) end
  end
  platformGUI.redraw()
end

function M.recordingState()
  local sc = controllerScript()
  return sc and sc.recording or { state = 'idle' }
end

function M.toggleRecording()
  if M.recordingState().state == 'recording' then
    askController(function(sc) sc.stopRecording() end, 'record stop')
  else
    askController(function(sc) sc.startRecording() end, 'record start')
  end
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

-- ---- MIDI learn ------------------------------------------------------------------
-- The controller's script keeps the links and does the learning (its idle
-- tick sees the controllers move); the editor asks it and shows the result.

-- The CC the parameter follows, or nil.
function M.midiLinkOf(i)
  local sc = controllerScript()
  return sc and sc.midiLinks and sc.midiLinks[i] or nil
end

-- The parameter MIDI learn waits for, or nil.
function M.learningIndex()
  local sc = controllerScript()
  return sc and sc.learning and sc.learning.index or nil
end

-- Arms MIDI learn for the parameter; cancels it when armed for it already.
function M.learnMidi(i)
  askController(function(sc) sc.toggleLearning(i) end, 'learn ' .. i)
end

function M.cancelMidiLearn()
  if not M.learningIndex() then return false end
  askController(function(sc) sc.stopLearning() end, 'learn cancel')
  return true
end

function M.forgetMidi(i)
  askController(function(sc) sc.forget(i) end, 'forget ' .. i)
end

-- What the status line says while learning.
function M.learnStatus()
  local i = M.learningIndex()
  if not i then return nil end
  local sc = controllerScript()
  return sc.learnNotice or
    string.format('MIDI Learn: move a controller to drive %s. Escape cancels.', params.list[i].name)
end

-- The tag under a knob: "Learn…" while learning waits for it, else the
-- controller it follows.
function M.knobTag(i)
  if M.learningIndex() == i then return 'Learn\226\128\166', true end
  local cc = M.midiLinkOf(i)
  if cc then return 'CC ' .. cc, false end
  return nil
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
-- Base coordinates (zoom 100 %); the interface layer scales the whole editor.

local byKey = params.byKey

-- The names a player reads on the panel where the host's would crowd it.
M.labels = {
  velocity_sensitivity = 'Touch',
  polyphony = 'Voices',
  bend_range = 'Bend Range',
  eq_mid_freq = 'Mid Freq',
  tremolo = 'On / Off',
  tremolo_depth = 'Depth',
  tremolo_rate = 'Rate',
  tremolo_sync = 'Sync',
  effect_sync = 'Sync',
  amp = 'Amp',
}

local HEADER = 64
local ROW = 96  -- a row of controls: label, knob, value

M.sections = {}
M.knobs = {}
M.controls = {}

local function section(title, x, y, w, h)
  local s = { title = title, x = x, y = y, w = w, h = h }
  M.sections[#M.sections + 1] = s
  return s
end

-- A knob in the cell of width w whose top is at y.
local function knob(key, cx, top, w)
  local k = { kind = 'knob', index = byKey[key], key = key, x = cx, y = top + 46, cell = w }
  k.labelBox = { x = cx - w / 2 + 2, y = top, w = w - 4, h = 18 }
  k.valueBox = { x = cx - w / 2 + 2, y = top + 76, w = w - 4, h = 18 }
  -- The MIDI tag sits in the gap of the knob's arc, above the value.
  k.tagBox = { x = cx - 22, y = top + 61, w = 44, h = 15 }
  M.knobs[#M.knobs + 1] = k
  M.controls[#M.controls + 1] = k
  return k
end

-- A switch (`toggle`) or a menu button (`menu`) with its label above it.
local function button(kind, key, x, top, w)
  local b = { kind = kind, index = byKey[key], key = key, x = x, y = top + 24, w = w, h = 32 }
  b.labelBox = { x = x, y = top, w = w, h = 18 }
  M.controls[#M.controls + 1] = b
  return b
end

do
  local piano = section('PIANO', 12, 74, 876, 226)
  -- The model: two buttons, one lit.
  M.modelLabel = { x = 28, y = piano.y + 28, w = 104, h = 18 }
  M.modelButtons = {}
  for k, text in ipairs(params.list[MODEL].choices) do
    M.modelButtons[k] = { x = 28, y = piano.y + 52 + (k - 1) * 42, w = 104, h = 34, text = text, plain = k - 1 }
  end
  local rows = {
    { 'tone', 'decay', 'release', 'bell', 'pickup_position', 'pickup_drive' },
    { 'velocity_sensitivity', 'stretch', 'tuning', 'polyphony', 'bend_range', 'width' },
  }
  local left, cell = 150, (piano.x + piano.w - 150) / 6
  for r, keys in ipairs(rows) do
    for c, key in ipairs(keys) do knob(key, left + cell * (c - 0.5), piano.y + 26 + (r - 1) * 100, cell) end
  end

  local top1, top2 = 334, 430
  local tremolo = section('TREMOLO', 12, 308, 196, 222)
  local cell2 = (tremolo.w - 8) / 2
  button('toggle', 'tremolo', tremolo.x + 4 + 6, top1, cell2 - 12)
  button('menu', 'tremolo_sync', tremolo.x + 4 + cell2 + 6, top1, cell2 - 12)
  knob('tremolo_depth', tremolo.x + 4 + cell2 * 0.5, top2, cell2)
  knob('tremolo_rate', tremolo.x + 4 + cell2 * 1.5, top2, cell2)

  local eq = section('EQ & AMP', 216, 308, 400, 222)
  local cell4 = (eq.w - 8) / 4
  for c, key in ipairs({ 'eq_low', 'eq_mid', 'eq_mid_freq', 'eq_high' }) do
    knob(key, eq.x + 4 + cell4 * (c - 0.5), top1, cell4)
  end
  button('toggle', 'amp', eq.x + 4 + 10, top2, cell4 - 20)
  knob('amp_drive', eq.x + 4 + cell4 * 1.5, top2, cell4)
  knob('volume', eq.x + 4 + cell4 * 3.5, top2, cell4)

  local effect = section('EFFECT', 624, 308, 264, 222)
  local cell3 = (effect.w - 8) / 3
  button('menu', 'effect', effect.x + 10, top1, cell3 * 2 - 14)
  button('menu', 'effect_sync', effect.x + 4 + cell3 * 2 + 4, top1, cell3 - 10)
  for k = 1, 3 do knob('effect_param_' .. k, effect.x + 4 + cell3 * (k - 0.5), top2, cell3) end
end

-- The header: presets, record, meter, zoom (and SETUP in the standalone).
M.presetsButton = { x = 214, y = 16, w = 84, h = 32, text = 'PRESETS' }
M.presetField = { x = 306, y = 16, w = 196, h = 32 }
M.recordButton = { x = 514, y = 16, w = 70, h = 32 }
M.meterBox = { x = 594, y = 17, w = 56, h = 30 }
M.zoomButton = { x = 660, y = 16, w = 74, h = 32 }
M.statusBox = { x = 24, y = 538, w = 852, h = 24 }

-- The standalone program has no host to choose the audio and MIDI devices:
-- a button of its own in the header opens its setup panel.
if rawget(_G, 'QVN_IS_STANDALONE') then
  M.setupButton = { x = 744, y = 16, w = 80, h = 32, text = 'SETUP' }
end

-- The preset browser (gui/preset_browser.lua) opens at the right, below the header.
M.presetsArea = { x = M.width - 348, y = HEADER + 8, w = 340, h = M.height - HEADER - 16 }

-- The preset's name the header shows: the controller's script keeps it
-- with the state (the preset browser sets it there, a loaded state brings
-- its own); "Default" when the sound has none.
M.presetName = 'Default'
function M.setPresetName(name)
  M.presetName = tostring(name or '')
  pcall(platformGUI.redraw)
end

function M.shownPresetName()
  local sc = look.controllerScript()
  if sc and sc.setPresetName then return sc.presetName or 'Default' end
  return M.presetName
end

local inside = look.inside

function M.setupButtonAt(x, y)
  return M.setupButton ~= nil and inside(M.setupButton, x, y)
end

function M.knobAt(x, y)
  for _, k in ipairs(M.knobs) do
    local dx, dy = x - k.x, y - k.y
    if dx * dx + dy * dy <= (KNOB_RADIUS + 10) ^ 2 then return k end
  end
  return nil
end

-- The first item of the list whose box holds (x, y): boxOf(item), or the
-- item itself; an item whose box is nil is passed over.
local function firstInside(list, x, y, boxOf)
  for _, item in ipairs(list) do
    local box = item
    if boxOf then box = boxOf(item) end
    if inside(box, x, y) then return item end
  end
  return nil
end

-- The knob whose value text is at (x, y).
function M.valueAt(x, y)
  return firstInside(M.knobs, x, y, function(k) return k.valueBox end)
end

-- The model button at (x, y).
function M.buttonAt(x, y) return firstInside(M.modelButtons, x, y) end

-- The switch or menu button at (x, y).
function M.controlAt(x, y)
  return firstInside(M.controls, x, y, function(c) return c.kind ~= 'knob' and c or nil end)
end

local function byKeyIn(list, key)
  for _, c in ipairs(list) do
    if c.key == key then return c end
  end
  return nil
end
function M.knobByKey(key) return byKeyIn(M.knobs, key) end
function M.controlByKey(key) return byKeyIn(M.controls, key) end

-- ---- what the panel says ---------------------------------------------------------

function M.choiceIndex(i) return choiceAt(i, value(i)) end

-- The chosen effect (1: Off) and its full name.
function M.effectInfo()
  return params.effects[M.choiceIndex(byKey.effect) + 1] or params.effects[1]
end

function M.label(i)
  local p = params.list[i]
  local k = p.key:match('^effect_param_(%d)$')
  if k then return M.effectInfo().knobs[tonumber(k)] end
  return M.labels[p.key] or p.name
end

-- The text a button or menu shows.
function M.controlText(c)
  if c.key == 'effect' then return M.effectInfo().name end
  return M.valueText(c.index)
end

function M.zoom()
  local ok, z = pcall(platformGUI.getScaling)
  if ok and type(z) == 'number' then return editorSettings.legalZoom(z) end
  return editorSettings.legalZoom(M.currentZoom or 1)
end

function M.zoomText(z)
  return string.format('%d %%', math.floor((z or M.zoom()) * 100 + 0.5))
end

-- ---- drawing -----------------------------------------------------------------

function M.paintList()
  local list = { n = 0 }
  local op = look.appender(list)
  local W, H = M.width, M.height
  local split = look.split
  local function gradient(x, y, w, h, c1, c2)
    local r1, g1, b1, a1 = split(c1)
    local r2, g2, b2, a2 = split(c2)
    op(OP.gradient, x, y, w, h, r1, g1, b1, a1, r2, g2, b2, a2, x, y, x, y + h)
  end
  local buttonFont = look.font(1, 14)
  local function boxButton(b, text, on) look.button(op, b, text, on, buttonFont, true) end
  local labelFont, valueFont = look.font(0, 13), look.font(0, 13)

  -- Panel and header.
  gradient(0, 0, W, H, colours.panelTop, colours.panelBottom)
  gradient(0, 0, W, HEADER, colours.bar, colours.panelTop)
  op(OP.fill, 0, HEADER, W, 1, colours.barLine)
  op(OP.text, 22, 35, 'VELMORA XJ-3', colours.title, look.font(1, 24), 'left')
  op(OP.text, 23, 53, appInfo.vendorName .. '  electric piano', colours.subtitle, look.font(0, 12), 'left')

  boxButton(M.presetsButton, M.presetsButton.text, false)
  do
    local f = M.presetField
    look.box(op, f, colours.field, colours.barLine, 5)
    op(OP.fitText, f.x + 10, f.y, f.w - 20, f.h, M.shownPresetName(), colours.title, look.font(0, 14), 'left')
  end

  -- Record button, status line and output meter.
  local recording = M.recordingState().state == 'recording'
  local rb = M.recordButton
  look.box(op, rb, colours.buttonOff, recording and colours.record or colours.barLine)
  op(OP.roundFill, rb.x + 10, rb.y + 10, 12, 12, colours.record, recording and 2 or 6)
  op(OP.boxText, rb.x + 27, rb.y, rb.w - 29, rb.h, recording and 'STOP' or 'REC', colours.buttonText, look.font(1, 14),
    'left')
  local status = M.typedProblem or M.learnStatus() or M.recordingStatus()
  if status ~= '' then
    local sb = M.statusBox
    op(OP.boxText, sb.x, sb.y, sb.w, sb.h, status, colours.subtitle, look.font(0, 12), 'left')
  end
  local mb = M.meterBox
  local barHeight = 10
  for side = 1, 2 do
    local y = mb.y + 3 + (side - 1) * (barHeight + 4)
    op(OP.roundFill, mb.x, y, mb.w - 10, barHeight, colours.meterBack, 2)
    local fraction = (M.meter.level[side] - METER_FLOOR) / -METER_FLOOR
    if fraction > 0.01 then
      local colour = M.meter.level[side] > -6 and colours.meterHigh or colours.meterLow
      op(OP.roundFill, mb.x, y, (mb.w - 10) * fraction, barHeight, colour, 2)
    end
    op(OP.roundFill, mb.x + mb.w - 7, y, 7, barHeight, M.meter.over[side] and colours.clip or colours.meterBack, 2)
  end

  boxButton(M.zoomButton, M.zoomText() .. '  \226\150\190', false)
  if M.setupButton then boxButton(M.setupButton, M.setupButton.text, false) end

  -- Sections.
  for _, s in ipairs(M.sections) do
    look.box(op, s, colours.section, colours.sectionLine, 8)
    op(OP.fitText, s.x + 12, s.y + 4, s.w - 24, 18, s.title, colours.sectionTitle, look.font(1, 12), 'left')
  end

  -- The model switch.
  local ml = M.modelLabel
  op(OP.fitText, ml.x, ml.y, ml.w, ml.h, 'Model', colours.label, labelFont, 'center')
  local model = M.choiceIndex(MODEL)
  -- Its buttons' names in capitals, as every button of the editor: a
  -- lower-case i's dot runs into its stem at some sizes of the bold face.
  for _, b in ipairs(M.modelButtons) do boxButton(b, b.text:upper(), b.plain == model) end

  -- Switches and menus; the effect's Sync is dimmed while the effect
  -- chosen runs at its own rate.
  for _, c in ipairs(M.controls) do
    if c.kind ~= 'knob' then
      local lb = c.labelBox
      local idle = c.key == 'effect_sync' and not M.effectInfo().synced
      op(OP.fitText, lb.x, lb.y, lb.w, lb.h, M.label(c.index), idle and colours.dim or colours.label, labelFont,
        'center')
      if c.kind == 'toggle' then
        local on = M.choiceIndex(c.index) == 1
        boxButton(c, on and 'ON' or 'OFF', on)
      else
        look.box(op, c, colours.field, colours.barLine)
        op(OP.fitText, c.x + 8, c.y, c.w - 24, c.h, M.controlText(c), idle and colours.dim or colours.value,
          look.font(0, 13), 'left')
        op(OP.boxText, c.x + c.w - 16, c.y, 10, c.h, '\226\150\190', colours.subtitle, look.font(0, 13), 'center')
      end
    end
  end

  -- Knobs.
  -- Knobs that move nothing now are dimmed: the effect's with no effect
  -- chosen, the tremolo's rate while it follows the host's tempo.
  local effectOff = M.choiceIndex(byKey.effect) == 0
  local tremoloSynced = M.choiceIndex(byKey.tremolo_sync) ~= 0
  for _, k in ipairs(M.knobs) do
    local i, x, y, R = k.index, k.x, k.y, KNOB_RADIUS
    local v = value(i)
    local key = params.list[i].key
    local idle = (effectOff and key:match('^effect_param_')) or (tremoloSynced and key == 'tremolo_rate')
    local lb, vb = k.labelBox, k.valueBox
    op(OP.fitText, lb.x, lb.y, lb.w, lb.h, M.label(i), idle and colours.dim or colours.label, labelFont, 'center')
    op(OP.roundFill, x - R, y - R, 2 * R, 2 * R, colours.knobRim, R)
    op(OP.roundFill, x - R + 4, y - R + 4, 2 * R - 8, 2 * R - 8, colours.knobBody, R - 4)
    local tr, tg, tb, ta = split(colours.track)
    op(OP.arc, x - R - 7, y - R - 7, 2 * R + 14, 2 * R + 14, tr, tg, tb, ta, ARC_FROM, ARC_TO, 3)
    local angle = ARC_FROM + (ARC_TO - ARC_FROM) * v
    local origin = ARC_FROM + (ARC_TO - ARC_FROM) * M.arcOrigin(i)
    if math.abs(angle - origin) > 0.01 then
      local ar, ag, ab, aa = split(idle and colours.dim or colours.arc)
      op(OP.arc, x - R - 7, y - R - 7, 2 * R + 14, 2 * R + 14, ar, ag, ab, aa, math.min(origin, angle),
        math.max(origin, angle), 3)
    end
    local px, py = x + math.sin(angle) * (R - 6), y - math.cos(angle) * (R - 6)
    op(OP.line, x + math.sin(angle) * 4, y - math.cos(angle) * 4, px, py, colours.pointer, 2.5, true)
    op(OP.fitText, vb.x, vb.y, vb.w, vb.h, M.valueText(i), idle and colours.dim or colours.value, valueFont, 'center')
    local tag, waiting = M.knobTag(i)
    if tag then
      local t = k.tagBox
      look.box(op, t, waiting and colours.record or colours.field, waiting and colours.record or colours.arc, 7)
      op(OP.fitText, t.x + 3, t.y, t.w - 6, t.h, tag, waiting and colours.buttonText or colours.value, look.font(1, 10),
        'center')
    end
  end
  return list
end

-- Every text the editor draws in a box, with its box and font: what the
-- fit check measures.
function M.boxedTexts()
  local list, texts = M.paintList(), {}
  local i = 1
  while i <= list.n do
    local code = list[i]
    if code == OP.boxText or code == OP.fitText then
      texts[#texts + 1] = { x = list[i + 1], y = list[i + 2], w = list[i + 3], h = list[i + 4], text = list[i + 5],
                            font = list[i + 7] }
    end
    -- Skip the operation's arguments.
    local size = look.opSizes[code]
    if not size then error(string.format('boxedTexts: the size of drawing operation %s is not known', tostring(code))) end
    i = i + 1 + size
  end
  return texts
end

-- The texts wider than their box, as "text (width > box)" lines; measured
-- with the editor's own fonts.
function M.textsThatDoNotFit()
  local out = {}
  for _, t in ipairs(M.boxedTexts()) do
    local w = platformGUI.measureText(t.text, 100000, 1, t.font)
    if w > t.w then out[#out + 1] = string.format('%s (%d > %d)', t.text, w, math.floor(t.w)) end
  end
  return out
end

-- ---- typed values ----------------------------------------------------------------

local valueEditor = nil

local function closeValueEditor()
  local e = valueEditor
  valueEditor = nil
  if e then pcall(e.Close, e) end
end

-- The knob's position whose display reads `text` (its units as shown: "4 s",
-- "442 Hz", "-6 dB"; "20 ms" too); nil and the reason otherwise. The
-- parameter list reads it through the knob's own mapping, as the render
-- host does; without the value formatters, the engine's search over the
-- knob's display does.
function M.valueForText(i, text)
  text = tostring(text or '')
  local v, why = params.positionOfTyped(i, text)
  if v or why then return v, why end
  local c = rawget(_G, 'controller')
  if not (c and c.findValueShowing) then return nil, 'typed values are not available' end
  return c.findValueShowing(text, function(v) return M.textAt(i, v) end)
end

-- What a player types for a knob, by its key or its display's kind: the
-- words for it and examples, of which the first the knob can take is offered.
local MINUS = '\226\136\146'
local typedKinds = {
  decibels = { 'a level', { MINUS .. '6 dB', '0 dB' } },
  percent = { 'a percentage', { '50 %' } },
  seconds = { 'a time', { '2 s', '0.5 s' } },
  hertz = { 'a frequency', { '440 Hz', '4 Hz' } },
  cents = { 'an amount in cents', { '5 ct' } },
  polyphony = { 'a number of voices', { '16' } },
  bend_range = { 'a range in semitones', { '12 st', '2 st' } },
  tremolo_sync = { 'a note length', { '1/8' } },
  effect_sync = { 'a note length', { '1/8' } },
}

-- A display text as a player types it: "-6.0dB" as "−6 dB".
local function asTyped(text)
  local sign, number, unit = text:gsub('^' .. MINUS, '-'):match('^([-+]?)(%d+%.?%d*)%s*(.*)$')
  if not number then return text end
  if number:find('%.') then number = number:gsub('0+$', ''):gsub('%.$', '') end
  return (sign == '-' and MINUS or '') .. number .. (unit ~= '' and ' ' .. unit or '')
end

-- What to type for the parameter when `why` refused a typed text, as a
-- player reads it: "type a level such as −6 dB", or the range it takes.
function M.typingAdvice(i, why)
  local p = params.list[i]
  local kind = typedKinds[p.key] or typedKinds[p.formatter]
  if not kind then
    local choices = p.choices or {}
    if #choices >= 2 and #choices <= 3 then
      return 'type ' .. table.concat(choices, ', ', 1, #choices - 1) .. ' or ' .. choices[#choices]
    end
    return 'type ' .. (choices[2] and 'one of its choices such as ' .. choices[2] or 'a number')
  end
  if why and why:find('^cannot show') then
    return string.format('type %s from %s to %s', kind[1], asTyped(M.textAt(i, 0)), asTyped(M.textAt(i, 1)))
  end
  for _, example in ipairs(kind[2]) do
    if M.valueForText(i, example) then return 'type ' .. kind[1] .. ' such as ' .. example end
  end
  return 'type ' .. kind[1]
end

function M.setTypedValue(i, text)
  local v, why = M.valueForText(i, text)
  if not v then
    local c = rawget(_G, 'controller')
    local advice = (c and c.findValueShowing) and M.typingAdvice(i, why) or why
    M.typedProblem = string.format('%s: %s', M.label(i), advice)
    platformGUI.redraw()
    return false
  end
  M.typedProblem = nil
  setAsGesture(i, v)
  return true
end

function M.openValueEditor(k)
  closeValueEditor()
  local i = k.index
  local editor
  local ok, made = pcall(platformGUI.createPopupValueEditor, {
    x = k.x + KNOB_RADIUS + 4, y = k.y, width = 96, font = look.font(0, 14),
    backgroundColor = colours.field, textColor = colours.title, borderColor = colours.arc, cursorColor = colours.arc,
    callback = function(event)
      if event == 'returnPressed' then
        local text = editor and editor:GetText() or ''
        closeValueEditor()
        M.setTypedValue(i, text)
      elseif event == 'escapePressed' or event == 'lostFocus' then
        closeValueEditor()
      end
    end,
  })
  if not ok then return false end
  editor = made
  valueEditor = made
  editor:SetText(M.valueText(i))
  return true
end

-- ---- menus -------------------------------------------------------------------

local menuStyle = nil
local function menuOptions(x, y)
  menuStyle = menuStyle or {
    backgroundColor = colours.section, borderColor = colours.sectionLine, textColor = colours.title,
    highlightColor = colours.buttonOn, highlightTextColor = colours.highlightText, headerTextColor = colours.subtitle,
    font = look.font(0, 14), radius = 5,
  }
  local o = {}
  for key, v in pairs(menuStyle) do o[key] = v end
  o.x, o.y = x, y
  return o
end

local function showMenu(items, actions, x, y)
  -- The menu hands back the position of the chosen item among those with
  -- an id (1 for the first), 0 when nothing was chosen.
  local ok = pcall(platformGUI.showContextMenu, items, function(chosen)
    local action = actions[chosen]
    if action then action() end
    platformGUI.redraw()
  end, menuOptions(x, y))
  return ok
end

function M.choose(i, choice)
  setAsGesture(i, M.toNormalised(i, params.list[i].min + choice))
end

function M.openChoiceMenu(c)
  local p = params.list[c.index]
  local items, actions = {}, {}
  local current = M.choiceIndex(c.index)
  for n, text in ipairs(p.choices) do
    if c.key == 'effect' then text = params.effects[n].name end
    items[#items + 1] = { text, id = n, checked = (n - 1 == current) }
    actions[#actions + 1] = function() M.choose(c.index, n - 1) end
  end
  return showMenu(items, actions, c.x, c.y + c.h)
end

function M.setZoom(z)
  z = editorSettings.legalZoom(z)
  M.currentZoom = z
  pcall(platformGUI.setScaling, z)
  local h = rawget(_G, 'host')
  if h and h.resizeWindow then
    pcall(h.resizeWindow, math.floor(M.width * z + 0.5), math.floor(M.height * z + 0.5))
  end
  editorSettings.setZoom(z)
  platformGUI.redraw()
end

function M.openZoomMenu()
  local items, actions = {}, {}
  local now = M.zoom()
  for _, z in ipairs(editorSettings.zoomSteps) do
    items[#items + 1] = { M.zoomText(z), id = #items + 1, checked = math.abs(z - now) < 0.01 }
    actions[#actions + 1] = function() M.setZoom(z) end
  end
  return showMenu(items, actions, M.zoomButton.x, M.zoomButton.y + M.zoomButton.h)
end

-- The knob's right-click menu: type a value, its default, MIDI learn and
-- forget.
function M.openKnobMenu(k)
  local i = k.index
  local items, actions = { { M.label(i) } }, {}
  local function add(text, action, disabled)
    items[#items + 1] = { text, id = #actions + 1, disabled = disabled }
    actions[#actions + 1] = action
  end
  add('Type a value\226\128\166', function() M.openValueEditor(k) end)
  add('Default (' .. M.textAt(i, defaultPosition(i)) .. ')', function() setAsGesture(i, defaultPosition(i)) end)
  add(M.learningIndex() == i and 'Cancel MIDI Learn' or 'MIDI Learn', function() M.learnMidi(i) end)
  local cc = M.midiLinkOf(i)
  if cc then add('Forget MIDI CC ' .. cc, function() M.forgetMidi(i) end) end
  return showMenu(items, actions, k.x - KNOB_RADIUS, k.y + KNOB_RADIUS + 10)
end

-- The preset browser and the recording view come as modules of their own;
-- without them their buttons do nothing.
local function optionalModule(name)
  local ok, module = pcall(require, name)
  if ok and type(module) == 'table' then return module end
  return nil
end

function M.openPresets()
  local browser = optionalModule('preset_browser')
  if browser and browser.open then
    local ok, problem = pcall(browser.open, M, M.presetsArea)
    if not ok then io.stderr:write('ERROR app.openPresets: ', tostring(problem), '\n') end
  end
end

local function showRecording()
  local r = M.recordingState()
  if r.state ~= 'saved' then return end
  local view = optionalModule('recording_view')
  if view and view.show then
    local ok, problem = pcall(view.show, r.file)
    if not ok then io.stderr:write('ERROR app.showRecording: ', tostring(problem), '\n') end
  end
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

local function clickControl(c)
  if c.kind == 'toggle' then
    M.choose(c.index, M.choiceIndex(c.index) == 1 and 0 or 1)
  else
    M.openChoiceMenu(c)
  end
end

function callbacks.onMouseDown(x, y, button, clicks, shift)
  if inside(M.recordButton, x, y) then
    local wasRecording = M.recordingState().state == 'recording'
    M.toggleRecording()
    if wasRecording then showRecording() end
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
  if inside(M.presetsButton, x, y) or inside(M.presetField, x, y) then
    M.openPresets()
    return true
  end
  if inside(M.zoomButton, x, y) then
    M.openZoomMenu()
    return true
  end
  local b = M.buttonAt(x, y)
  if b then
    M.choose(MODEL, b.plain)
    return true
  end
  local c = M.controlAt(x, y)
  if c then
    clickControl(c)
    return true
  end
  local knob = M.knobAt(x, y)
  if knob and button == 2 then
    lastKnob = knob
    M.openKnobMenu(knob)
    return true
  end
  local typed = not knob and M.valueAt(x, y)
  if typed then
    lastKnob = typed
    M.openValueEditor(typed)
    return true
  end
  if not knob then return false end
  lastKnob = knob
  local ctl = rawget(_G, 'controller')
  if ctl then ctl.beginParameterChange(knob.index) end
  if clicks >= 2 then setValue(knob.index, defaultPosition(knob.index)) end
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
  setAsGesture(knob.index, value(knob.index) + dy / 128 * 0.02)
  return true
end

function callbacks.onKeyPressed(text, key, shift)
  if key == 'escape' and M.cancelMidiLearn() then return true end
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

-- Twenty times a second: values the host or a MIDI controller changed move
-- their knobs (through callbacks.parameterChanged); the meter is read; a
-- redraw when a reading moved, or when MIDI learn bound a controller or
-- passed one over.
local learnSeen = nil
function callbacks.onTimer()
  local c = rawget(_G, 'controller')
  if c and c.syncParameters then c.syncParameters() end
  local sc = controllerScript()
  local learn = sc and sc.learnGeneration
  local redraw = M.readMeter()
  if learn ~= learnSeen then
    learnSeen = learn
    redraw = true
  end
  if redraw then platformGUI.redraw() end
end
pcall(function() platformGUI.setTimerInterval(0.05) end)

-- The editor's controller library has just been registered: read the values.
function callbacks.initParameters()
  values = {}
  platformGUI.redraw()
end

return M
