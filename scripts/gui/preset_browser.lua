-- The preset browser: the factory sounds that come with the scripts
-- (presets/<group>/<name>.txt beside them) and the user's own (the
-- "Presets" folder in the product's user folder), listed in the
-- interface's tree view; a click loads a sound, a double click loads it and
-- closes the browser. SAVE AS... asks for a name in the text-box dialog and
-- keeps the current sound under it.
--
-- A preset is a state text of the controller script with no graph part: the
-- parameters only. Loading one moves the parameters as automation does
-- (synth_controller.loadPreset), so notes that sound go on without a click,
-- and the host hears each move as an edit of the editor's, so its project
-- keeps them. The loaded (or saved) preset's name is kept in the state, and
-- the list ticks the preset that sounds (M.tickedData).
--
-- The editor calls `M.open(editor, area)` (its PRESETS button); `area`
-- ({x, y, w, h}, the editor's `presetsArea`) is where the browser goes. A
-- second call while it is open closes it. The panel lies over the editor
-- (gui/editor_overlay.lua); the list is a real tree-view component inside
-- it.

local overlay = require 'editor_overlay'
local look = require 'editor_style'
local userFiles = require 'user_files'

local M = {}

M.visible = false
M.area = nil
M.status = ''
M.loaded = nil  -- data of the preset loaded last ('factory:Tine/Name', 'user:Name')
M.editor = nil  -- the editor that opened the browser (it shows the preset's name)

-- A user preset's data: 'user:' and its name.
local function userData(name) return 'user:' .. name end

-- The name in a user preset's data; nil for other data.
local function userPresetName(data)
  return type(data) == 'string' and data:match('^user:(.+)$') or nil
end

-- Tells the editor's header which preset sounds now.
local function showName(name)
  local e = M.editor
  if type(e) == 'table' and e.setPresetName then pcall(e.setPresetName, name) end
end

-- Longest name the dialog takes.
M.maxNameLength = 64
-- Factory groups in this order; other folders follow in alphabetical order.
M.groupOrder = { 'Tine', 'Reed' }

local colours = look.colours

-- ---- the preset files ----------------------------------------------------------------

function M.factoryFolder()
  return (rawget(_G, 'SCRIPT_DIRECTORY') or '.') .. '/presets'
end

function M.userFolder()
  return userFiles.folder() .. '/Presets'
end

local function listFolder(folder)
  local u = rawget(_G, 'utf8')
  if not (u and u.dir and folder) then return {}, {} end
  local files, folders = u.dir(folder)
  if type(files) ~= 'table' then return {}, {} end
  return files, folders or {}
end

-- The preset names of a folder (files ending in ".txt"), in a stable order.
local function presetsIn(folder)
  local names = {}
  for _, file in ipairs((listFolder(folder))) do
    local name = file:match('^(.+)%.txt$')
    if name and name:sub(1, 1) ~= '.' then names[#names + 1] = name end
  end
  table.sort(names, function(a, b) return a:lower() < b:lower() end)
  return names
end

-- Every preset by group: { {title, presets = { {name, path, data} } } },
-- the factory groups first, then "User".
function M.groups()
  local groups = {}
  local _, folders = listFolder(M.factoryFolder())
  local rank = {}
  for k, g in ipairs(M.groupOrder) do rank[g] = k end
  table.sort(folders, function(a, b)
    local ra, rb = rank[a] or #M.groupOrder + 1, rank[b] or #M.groupOrder + 1
    if ra ~= rb then return ra < rb end
    return a < b
  end)
  for _, folder in ipairs(folders) do
    local group = { title = folder, presets = {} }
    local path = M.factoryFolder() .. '/' .. folder
    for _, name in ipairs(presetsIn(path)) do
      group.presets[#group.presets + 1] = { name = name, path = path .. '/' .. name .. '.txt',
                                            data = 'factory:' .. folder .. '/' .. name }
    end
    if #group.presets > 0 then groups[#groups + 1] = group end
  end
  local user = { title = 'User', presets = {}, user = true }
  local folder = M.userFolder()
  for _, name in ipairs(presetsIn(folder)) do
    user.presets[#user.presets + 1] = { name = name, path = folder .. '/' .. name .. '.txt', data = userData(name) }
  end
  groups[#groups + 1] = user
  return groups
end

function M.find(data)
  for _, g in ipairs(M.groups()) do
    for _, p in ipairs(g.presets) do
      if p.data == data then return p end
    end
  end
  return nil
end

-- A name the user typed, made a file name: the name without the blanks
-- around it, or nil and what is wrong with it.
function M.checkName(text)
  local name = type(text) == 'string' and text:match('^%s*(.-)%s*$') or ''
  if name == '' then return nil, 'Please type a name for the preset.' end
  if #name > M.maxNameLength then
    return nil, 'A preset name has at most ' .. M.maxNameLength .. ' characters.'
  end
  if name:find('[/\\]') then return nil, 'A preset name cannot hold "/" or "\\".' end
  if name:find('..', 1, true) then return nil, 'A preset name cannot hold "..".' end
  if name:sub(1, 1) == '.' then return nil, 'A preset name cannot start with ".".' end
  if name:find('[%c:*?"<>|]') then
    return nil, 'A preset name cannot hold control characters or any of : * ? " < > |'
  end
  return name
end

-- Keeps the current sound as a user preset. True and the preset's data, or
-- false and the reason.
function M.save(text)
  local name, problem = M.checkName(text)
  if not name then return false, problem end
  local sc = look.controllerScript()
  if not sc then return false, 'The instrument cannot save presets here.' end
  local ok, why = userFiles.writeTextFile(M.userFolder() .. '/' .. name .. '.txt', sc.presetText())
  if not ok then return false, 'The preset could not be saved (' .. why .. ').' end
  return true, userData(name)
end

-- Loads a preset (an entry of M.groups or its data). True, or false and the
-- reason; a preset that cannot be read leaves the sound as it was.
function M.load(entry)
  if type(entry) == 'string' then entry = M.find(entry) end
  if not entry then return false, 'There is no such preset.' end
  local sc = look.controllerScript()
  if not sc then return false, 'The instrument cannot load presets here.' end
  local text, problem = userFiles.readTextFile(entry.path)
  if not text then return false, '"' .. entry.name .. '" could not be read (' .. (problem or 'it is gone') .. ').' end
  local ok, reason = sc.loadPreset(text, rawget(_G, 'controller'))
  if not ok then return false, '"' .. entry.name .. '" could not be loaded (' .. reason .. ').' end
  M.loaded = entry.data
  if sc.setPresetName then sc.setPresetName(entry.name) end
  showName(entry.name)
  -- The knobs read the new values.
  local cb = rawget(_G, 'callbacks')
  if cb and cb.initParameters then pcall(cb.initParameters) end
  return true
end

-- ---- the panel ---------------------------------------------------------------------

function M.layout(area)
  local a = area or M.area
  return {
    title = { x = a.x + 14, y = a.y + 10, w = 120, h = 26 },
    save = { x = a.x + a.w - 186, y = a.y + 10, w = 96, h = 26, text = 'SAVE AS...' },
    close = { x = a.x + a.w - 82, y = a.y + 10, w = 70, h = 26, text = 'CLOSE' },
    tree = { x = a.x + 8, y = a.y + 46, w = a.w - 16, h = a.h - 46 - 34 },
    status = { x = a.x + 14, y = a.y + a.h - 30, w = a.w - 28, h = 24 },
  }
end

local tree = nil

local function G() return rawget(_G, 'platformGUI') end

local treeStyle = {
  -- The toolkit's own face (no font files ship with the scripts).
  itemTextFontName = '',
  titleTextFontName = '',
  itemHeight = 22,
  itemTextFontHeight = 14,
  titleTextFontHeight = 13,
  interSectionSpacing = 10,
  gutterWidth = 26,
  indentWidth = 0,
  arrowWidth = 12,
  itemTextColor = colours.label,
  itemTextSelectedColor = colours.pointer,
  titleTextColor = colours.value,
  titleTextSelectedColor = colours.value,
  titleIsUpperCase = true,
  selectionColor = colours.selection,
  backgroundColor = colours.list,
  scrollBarColor = colours.barLine,
}

local function newItem(text, data, props)
  local item = G().MirethTreeViewItem()
  item.text = text
  item.data = data or ''
  for k, v in pairs(props or {}) do item[k] = v end
  return item
end

-- The data of the entry the list ticks: the preset loaded or saved here
-- last, while the instrument's state still names it; else the first entry
-- of the name the state gives (a reopened project, the standalone's next
-- start, a state the host loaded) whose sound the instrument still has.
function M.tickedData(groups)
  local sc = look.controllerScript()
  if not sc then return M.loaded end
  local named = sc.presetName
  if not named then return nil end
  for _, g in ipairs(groups) do
    for _, p in ipairs(g.presets) do
      if p.data == M.loaded and p.name == named then return p.data end
    end
  end
  for _, g in ipairs(groups) do
    for _, p in ipairs(g.presets) do
      if p.name == named then
        local text = userFiles.readTextFile(p.path)
        if text and sc.soundIs(text) then return p.data end
      end
    end
  end
  return nil
end

-- The tree's items from the preset files (read anew each time); the data of
-- the entry ticked, if any.
local function fillTree()
  local root = newItem('Presets', 'root', { isContainer = true })
  local sections = {}
  local groups = M.groups()
  local ticked = M.tickedData(groups)
  for _, g in ipairs(groups) do
    local section = newItem(g.title, 'group:' .. g.title, { isContainer = true, isTitle = true })
    local items = {}
    for _, p in ipairs(g.presets) do
      items[#items + 1] = newItem(p.name, p.data, { isChecked = p.data == ticked })
    end
    if #items == 0 and g.user then
      items[1] = newItem('None yet: SAVE AS... keeps the current sound', 'none:user')
    end
    section.sub = items
    sections[#sections + 1] = section
  end
  root.sub = sections
  tree:SetRoot(root, false)
  return ticked
end

local function setStatus(text, problem)
  M.status = text or ''
  M.statusIsProblem = problem and true or false
  overlay.redraw()
end

local function loadFromTree(data)
  if type(data) ~= 'string' or not (data:match('^factory:') or data:match('^user:')) then return false end
  local entry = M.find(data)
  local ok, problem = M.load(entry)
  if ok then
    tree:UncheckAllItems()
    tree:CheckItemWithData(data)
    setStatus('Loaded "' .. entry.name .. '"')
  else
    setStatus(problem, true)
  end
  return ok
end

local function onTreeEvent(name, item)
  if name == 'ItemClicked' then
    loadFromTree(item.data)
  elseif name == 'DoItemAction' then
    if loadFromTree(item.data) then M.close() end
  end
end

-- The name the dialog offers: the loaded user preset's, else a new one.
local function suggestedName()
  return userPresetName(M.loaded) or 'My Sound'
end

function M.askForName()
  local gui = G()
  local font = look.font(0, 14)
  gui.showTextboxDialog({
    title = 'Save Preset',
    label = 'Keep the current sound as',
    acceptLabel = 'Save',
    defaultText = suggestedName(),
    maximumTextLength = M.maxNameLength,
    labelFont = font, buttonFont = look.font(1, 13), textFont = font,
    backgroundColor = colours.buttonOff, buttonColor = colours.accent, labelColor = colours.label,
    callback = function(text)
      local ok, result = M.save(text)
      -- false and a text: the dialog stays open and says what is wrong.
      if not ok then return false, result end
      M.loaded = result
      local name = userPresetName(result)
      local sc = look.controllerScript()
      if sc and sc.setPresetName then sc.setPresetName(name) end
      showName(name)
      if tree then
        fillTree()
        tree:SelectItemWithData(result, true, false)
      end
      setStatus('Saved "' .. name .. '" with your presets')
      return true
    end,
  })
end

function M.appendPaint(op)
  local L = M.layout(M.area)
  look.box(op, M.area, colours.panel, colours.barLine, 8)
  op(look.ops.boxText, L.title.x, L.title.y, L.title.w, L.title.h, 'PRESETS', colours.title, look.font(1, 16), 'left')
  for _, button in ipairs({ L.save, L.close }) do look.button(op, button, button.text, false, look.font(1, 13)) end
  if M.status ~= '' then
    op(look.ops.boxText, L.status.x, L.status.y, L.status.w, L.status.h, M.status,
      M.statusIsProblem and colours.record or colours.subtitle, look.font(0, 13), 'left')
  end
end

function M.mouseDown(x, y)
  local L = M.layout()
  if look.inside(L.close, x, y) then
    M.close()
  elseif look.inside(L.save, x, y) then
    M.askForName()
  end
end

-- Opens the browser over the editor (or closes it when it is open).
function M.open(editor, area)
  if M.visible then
    M.close()
    return false
  end
  local gui = G()
  if not (gui and gui.MirethTreeView and gui.getMainComponentRef) then return false end
  if not (type(area) == 'table' and area.x and area.y and area.w and area.h) then return false end
  if type(editor) == 'table' then M.editor = editor end
  M.area = { x = area.x, y = area.y, w = area.w, h = area.h }
  if not tree then
    tree = gui.MirethTreeView(treeStyle)
    tree:SetTreeViewCallback(onTreeEvent)
  end
  local ticked = fillTree()
  if ticked then tree:SelectItemWithData(ticked, true, false) end
  local t = M.layout().tree
  tree:SetBounds(t.x, t.y, t.w, t.h)
  tree:SetParentUnsafe(gui.getMainComponentRef())
  tree:SetVisible(true)
  M.visible = true
  setStatus('')
  overlay.add(M)
  overlay.redraw()
  return true
end

function M.close()
  if not M.visible then return end
  M.editorClosing()
  overlay.redraw()
end

-- The browser or the editor closes: the tree goes with it. Its component is
-- destroyed here, on the interface's thread while the interface runs; left
-- to the collector it would outlive the interface that made it (and an
-- editor opened later in the same program would take no clicks).
function M.editorClosing()
  M.visible = false
  if not tree then return end
  tree:SetTreeViewCallback(nil)
  tree:SetVisible(false)
  tree:SetParentUnsafe(nil)
  tree = nil
  collectgarbage('collect')
end

return M
