-- Turns the flat host parameter list into module parameter values of a
-- graph. One converter per graph interface (the product's graph and any
-- nested one), keyed by the interface's light userdata.
--
-- Module parameters are set by their internal (plain) value, which means the
-- same for every kind of parameter; old-school values of driven parameters
-- are a 0..127 scale of their range.
--
-- setOldSchoolParameterForObject runs on the audio thread in a state whose
-- collector is stopped: it only indexes tables built beforehand and does
-- arithmetic, so it never allocates.

local M = {}

local converters = {}

local function report(text)
  io.stderr:write('ERROR multi_parameter_converter: ', text, '\n')
end

-- A parameter description: a module name to require, or the table itself.
local function describe(description)
  if type(description) == 'string' then
    local ok, loaded = pcall(require, description)
    if not ok then error('cannot load the parameter description "' .. description .. '": ' .. tostring(loaded), 0) end
    description = loaded
  end
  if type(description) ~= 'table' or type(description.list) ~= 'table' then
    error('a parameter description must be a table with a list of parameters', 0)
  end
  for i, p in ipairs(description.list) do
    if type(p.min) ~= 'number' or type(p.max) ~= 'number' or type(p.default) ~= 'number'
        or not (p.min <= p.default and p.default <= p.max) or type(p.targets) ~= 'table' then
      error('parameter ' .. i .. ' (' .. tostring(p.key) .. ') has no valid range, default or targets', 0)
    end
    if p.choices and #p.choices ~= p.max - p.min + 1 then
      error('parameter ' .. i .. ' (' .. tostring(p.key) .. ') needs one choice text per step', 0)
    end
  end
  return description
end

local function apply(c, i)
  local access, targets, v = c.access, c.resolved[i], c.values[i]
  if not access or not targets then return end
  for k = 1, #targets do
    local t = targets[k]
    access.setDirectParameter(t[1], t[2], t[3](v))
  end
end

function M.createConverterForObject(interface, description)
  local ok, d = pcall(describe, description)
  if not ok then
    report(d)
    error(d, 0)
  end
  local c = { description = d, params = d.list, values = {}, resolved = {} }
  for i, p in ipairs(d.list) do c.values[i] = p.default end
  converters[interface] = c
end

-- Called after every build of the graph: module ids are looked up again
-- and every module gets the current values. A graph may leave out modules
-- the parameter list drives (a script author's own graph has none of the
-- shipped ones): those targets are skipped, and one line on stderr says
-- which modules were missing and how many parameters do nothing. A graph
-- whose script failed misses them because of that error, which is reported
-- on its own: the line would point elsewhere, so it is left out. A module
-- that is there without the parameter named is a fault of the list and is
-- reported.
function M.initOldSchoolParametersForObject(interface, access)
  local c = converters[interface]
  if not c then return end
  c.access = access
  local moduleIds, absent, idle = {}, {}, 0
  for i, p in ipairs(c.params) do
    local resolved = {}
    for _, t in ipairs(p.targets) do
      local moduleId = moduleIds[t.module]
      if moduleId == nil then
        moduleId = access.getModuleIdFromName(t.module) or false
        moduleIds[t.module] = moduleId
        if not moduleId then absent[#absent + 1] = t.module end
      end
      local paramId = t.param
      if moduleId and type(paramId) == 'string' then paramId = access.getParameterIdFromName(moduleId, paramId) end
      if moduleId and type(paramId) == 'number' then
        resolved[#resolved + 1] = { moduleId, paramId, t.map }
      elseif moduleId then
        report(string.format('parameter "%s" drives %s.%s, which the graph does not have', p.key, t.module,
          tostring(t.param)))
      end
    end
    if #resolved == 0 and #p.targets > 0 then idle = idle + 1 end
    c.resolved[i] = resolved
  end
  if #absent > 0 and not access.graphFailed then
    io.stderr:write(string.format('multi_parameter_converter: %d of the %d host parameters drive only modules '
      .. 'this graph does not have (%s): they do nothing\n', idle, #c.params, table.concat(absent, ', ')))
  end
  for i = 1, #c.params do apply(c, i) end
end

function M.getRequiredOldSchoolOutputFloatForObject(interface)
  return {}
end

function M.getParameterCountForObject(interface)
  local c = converters[interface]
  return c and #c.params or 0
end

function M.getExportedParameterCountForObject(interface)
  local c = converters[interface]
  return c and #c.params or 0
end

function M.getOldSchoolParameterForObject(interface, index)
  local c = converters[interface]
  return c and c.values[index] or 0
end

function M.setOldSchoolParameterForObject(interface, index, value)
  local c = converters[interface]
  if not c then return end
  local p = c.params[index]
  if not p or type(value) ~= 'number' or value ~= value then return end
  if value < p.min then value = p.min elseif value > p.max then value = p.max end
  if p.choices then value = math.floor(value + 0.5) end
  c.values[index] = value
  apply(c, index)
end

-- The converter of an interface, for tests and nested graphs' owners.
function M.converterFor(interface)
  return converters[interface]
end

return M
