#pragma once
// A plug-in's data folder of small scripts that a test writes beside a copy
// of the built library (or into a bundle), so that its parameters, state and
// graph are known exactly: the support script, the editor's size, four host
// parameters, and the controller and graph scripts the test gives.
// Header-only.
#include <filesystem>
#include <fstream>
#include <string>

namespace xj3test {

inline constexpr const char* kScriptSupport = R"(
local here = ...
local folder = here:match('^(.*)/[^/]*$')
package.path = folder .. '/?.lua;' .. folder .. '/synth/?.lua;' .. package.path
SCRIPT_DIRECTORY = folder
)";

inline constexpr const char* kScriptAppInfo = "return {defaultViewWidth = 640, defaultViewHeight = 480}\n";

// Four host parameters kept in the graph's state, once the factory has named
// the product's parameter set for the interface (none before).
inline constexpr const char* kFourParameterConverter = R"(
local M = {}
local values = {}
local counts = {}
function M.createConverterForObject(iface, set)
  if type(iface) == 'userdata' and set == 'velmora_xj3_params' then counts[iface] = 4 end
end
function M.initOldSchoolParametersForObject(iface) values[iface] = values[iface] or {0.1, 0.2, 0.3, 0.4} end
function M.getRequiredOldSchoolOutputFloatForObject(iface) return nil end
function M.getParameterCountForObject(iface) return counts[iface] or 0 end
function M.getExportedParameterCountForObject(iface) return counts[iface] or 0 end
function M.getOldSchoolParameterForObject(iface, i) return values[iface][i] end
function M.setOldSchoolParameterForObject(iface, i, v) values[iface][i] = v end
return M
)";

inline void WriteScriptFile(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// The folder `data` with the scripts above and the given controller and graph.
inline void WriteScriptFolder(const std::filesystem::path& data, const std::string& controller,
                              const std::string& graph) {
    WriteScriptFile(data / "support.lua", kScriptSupport);
    WriteScriptFile(data / "app_info.lua", kScriptAppInfo);
    WriteScriptFile(data / "synth_controller.lua", controller);
    WriteScriptFile(data / "synth" / "multi_parameter_converter.lua", kFourParameterConverter);
    WriteScriptFile(data / "synth" / "velmora_xj3_graph.lua", graph);
}

}  // namespace xj3test
