-- Panels that lie over the editor (the preset browser, the recorded take's
-- waveform): each draws into the editor's drawing-operation list after the
-- editor itself and takes the mouse clicks (and the wheel) inside its area
-- first. The editor's `callbacks.onPaint`, `onMouseDown` and `onMouseWheel`
-- are wrapped once (again when the editor's script set new ones), so the
-- panels need nothing from the editor's layout but the area they are given.
--
-- A panel is a table with `visible`, `area` ({x, y, w, h}), `appendPaint(op)`
-- (adds its operations through `op(...)`) and `mouseDown(x, y, button)`.

local M = {}

local panels = {}
local wrapped = {}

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

local function wrap()
  local cb = rawget(_G, 'callbacks')
  if type(cb) ~= 'table' then return end
  if cb.onPaint ~= wrapped.paint then
    local base = cb.onPaint
    wrapped.paint = function(...)
      local list = (base and base(...)) or { n = 0 }
      list.n = list.n or #list
      local op = M.appender(list)
      for _, p in ipairs(panels) do
        if p.visible then p.appendPaint(op) end
      end
      return list
    end
    cb.onPaint = wrapped.paint
  end
  if cb.onMouseDown ~= wrapped.mouseDown then
    local base = cb.onMouseDown
    wrapped.mouseDown = function(x, y, ...)
      -- The panel added last lies on top.
      for k = #panels, 1, -1 do
        local p = panels[k]
        if p.visible and M.inside(p.area, x, y) then
          p.mouseDown(x, y, ...)
          return true
        end
      end
      if base then return base(x, y, ...) end
      return false
    end
    cb.onMouseDown = wrapped.mouseDown
  end
  if cb.onMouseWheel ~= wrapped.wheel then
    local base = cb.onMouseWheel
    -- The wheel over a panel moves nothing beneath it.
    wrapped.wheel = function(x, y, ...)
      for _, p in ipairs(panels) do
        if p.visible and M.inside(p.area, x, y) then return true end
      end
      if base then return base(x, y, ...) end
      return false
    end
    cb.onMouseWheel = wrapped.wheel
  end
end

-- Puts a panel over the editor (once; later calls only re-wrap).
function M.add(panel)
  local known = false
  for _, p in ipairs(panels) do known = known or p == panel end
  if not known then panels[#panels + 1] = panel end
  wrap()
end

function M.redraw()
  local G = rawget(_G, 'platformGUI')
  if G and G.redraw then G.redraw() end
end

local fonts = {}
-- The editor's sans-serif face at a style (0 plain, 1 bold) and size.
function M.font(style, size)
  local key = style .. ':' .. size
  if not fonts[key] then fonts[key] = platformGUI.createFont(1, style, size) end
  return fonts[key]
end

return M
