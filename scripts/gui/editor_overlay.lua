-- Panels that lie over the editor (the preset browser, the recorded take's
-- waveform): each draws into the editor's drawing-operation list after the
-- editor itself and takes the mouse clicks (and the wheel) inside its area
-- first, and hears when the editor closes. The editor's `callbacks.onPaint`,
-- `onMouseDown`, `onMouseWheel` and `willCloseGUI` are wrapped once (again
-- when the editor's script set new ones), so the panels need nothing from the
-- editor's layout but the area they are given.
--
-- A panel is a table with `visible`, `area` ({x, y, w, h}), `appendPaint(op)`
-- (adds its operations through `op(...)`), `mouseDown(x, y, button)` and
-- optionally `editorClosing()`.

local look = require 'editor_style'

local M = {}

local panels = {}
local wrapped = {}

-- The visible panel at a point, the one added last on top; nil when none.
function M.panelAt(x, y)
  for k = #panels, 1, -1 do
    local p = panels[k]
    if p.visible and look.inside(p.area, x, y) then return p end
  end
  return nil
end

-- What the panels do before (or instead of) the editor's own callback.
local function overPaint(base)
  return function(...)
    local list = (base and base(...)) or { n = 0 }
    list.n = list.n or #list
    local op = look.appender(list)
    for _, p in ipairs(panels) do
      if p.visible then p.appendPaint(op) end
    end
    return list
  end
end

-- A click or a turn of the wheel over a panel is the panel's (the wheel
-- moves nothing beneath it).
local function overPointer(base, handle)
  return function(x, y, ...)
    local p = M.panelAt(x, y)
    if p then
      if handle then p.mouseDown(x, y, ...) end
      return true
    end
    if base then return base(x, y, ...) end
    return false
  end
end

-- The editor closes: each panel lets go of what lives with the editor (its
-- components are destroyed now, while the interface that made them runs).
local function overClose(base)
  return function(...)
    for _, p in ipairs(panels) do
      if p.editorClosing then pcall(p.editorClosing) end
    end
    if base then return base(...) end
  end
end

local function wrap()
  local cb = rawget(_G, 'callbacks')
  if type(cb) ~= 'table' then return end
  local makers = {
    willCloseGUI = overClose,
    onPaint = overPaint,
    onMouseDown = function(base) return overPointer(base, true) end,
    onMouseWheel = function(base) return overPointer(base, false) end,
  }
  for name, make in pairs(makers) do
    if wrapped[name] == nil or cb[name] ~= wrapped[name] then
      wrapped[name] = make(cb[name])
      cb[name] = wrapped[name]
    end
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

return M
