-- The editor's look, shared by the editor (app.lua) and the panels over it
-- (editor_overlay.lua): its colours, fonts, the drawing operations and small
-- drawing helpers; and how both find the controller's script.

local M = {}

-- The controller's script, when it runs in this Lua state (the editor and
-- its panels run in the controller's state); nil otherwise. It is only looked
-- up, never required: requiring it where it is not loaded would run it anew.
function M.controllerScript()
  local loaded = rawget(_G, 'package') and package.loaded['synth_controller']
  return type(loaded) == 'table' and loaded or nil
end

-- Colours, 0xRRGGBBAA.
M.colours = {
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
  highlightText = 0xFFFFFFFF,  -- a menu's item under the mouse
  record = 0xE0392BFF,
  meterBack = 0x101012FF,
  meterLow = 0x6FBF4AFF,
  meterHigh = 0xF5B841FF,
  clip = 0xE0392BFF,
  section = 0x25221FFF,
  sectionLine = 0x4A433DFF,
  sectionTitle = 0xC9A36BFF,
  field = 0x121113FF,
  dim = 0x6E665CFF,
  -- the panels over the editor
  panel = 0x1B1917FF,
  list = 0x141315FF,
  selection = 0x6B4A22FF,
  accent = 0x8A5A22FF,
}

function M.inside(box, x, y)
  return box ~= nil and x >= box.x and x < box.x + box.w and y >= box.y and y < box.y + box.h
end

-- 0xRRGGBBAA as its four bytes.
function M.split(c)
  return math.floor(c / 0x1000000) % 256, math.floor(c / 0x10000) % 256, math.floor(c / 0x100) % 256, c % 256
end

-- Appends operations to a drawing-operation list (a flat array with `n`).
function M.appender(list)
  return function(...)
    local n = select('#', ...)
    local args = { ... }
    for k = 1, n do list[list.n + k] = args[k] end
    list.n = list.n + n
  end
end

-- The drawing operations the editor and its panels use (codes of the
-- interface's list of operations), each followed in a list by its arguments.
M.ops = {
  outline = 210,    -- x, y, w, h, r, g, b, a, thickness, corner: a frame
  arc = 220,        -- x, y, w, h, r, g, b, a, from, to, thickness (radians from the top)
  gradient = 251,   -- x, y, w, h, r1, g1, b1, a1, r2, g2, b2, a2, x1, y1, x2, y2
  painter = 500,    -- object, x, y: a display object paints itself
  line = 1100,      -- x1, y1, x2, y2, colour, thickness, rounded ends
  fill = 1250,      -- x, y, w, h, colour
  roundFill = 1260, -- x, y, w, h, colour, corner
  text = 1400,      -- x, y (the baseline), text, colour, font, justification
  boxText = 1405,   -- x, y, w, h, text, colour, font, justification: cut at the box
  fitText = 1410,   -- the same, shrunk to fit the box
}
local OP = M.ops

-- How many arguments follow each of those codes (what a reader of a list
-- skips to reach the next operation).
M.opSizes = {
  [OP.outline] = 10, [OP.arc] = 11, [OP.gradient] = 16, [OP.painter] = 3, [OP.line] = 7, [OP.fill] = 5,
  [OP.roundFill] = 6, [OP.text] = 6, [OP.boxText] = 8, [OP.fitText] = 8,
}

-- A frame one pixel wide round the box b ({x, y, w, h}), its corners
-- rounded by `corner` (6 when not given), added through op(...).
function M.outline(op, b, colour, corner)
  local r, g, bl, a = M.split(colour)
  op(OP.outline, b.x, b.y, b.w, b.h, r, g, bl, a, 1, corner or 6)
end

-- The box filled with `fill` and framed in `line`.
function M.box(op, b, fill, line, corner)
  op(OP.roundFill, b.x, b.y, b.w, b.h, fill, corner or 6)
  M.outline(op, b, line, corner)
end

-- A button: its box (lit when `on`) framed in the bar's line, its text
-- centred in `font`. With `fit` (the editor's buttons) the text shrinks to
-- fit 4 pixels inside the sides; else (the panels') it is cut at the box.
function M.button(op, b, text, on, font, fit)
  M.box(op, b, on and M.colours.buttonOn or M.colours.buttonOff, M.colours.barLine)
  if fit then
    op(OP.fitText, b.x + 4, b.y, b.w - 8, b.h, text, M.colours.buttonText, font, 'center')
  else
    op(OP.boxText, b.x, b.y, b.w, b.h, text, M.colours.buttonText, font, 'center')
  end
end

local fonts = {}
-- The editor's face (the interface's face 1, its sans-serif) at a style (0
-- plain, 1 bold) and size, made once.
function M.font(style, size)
  local key = style .. ':' .. size
  if not fonts[key] then fonts[key] = platformGUI.createFont(1, style, size) end
  return fonts[key]
end

return M
