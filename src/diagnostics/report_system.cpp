/*
 * Writes which build is running and from where, and which system and graphics adapters it runs on.
 * Facts that can't be read are replaced by a general word, a question mark or a plain statement,
 * or are left out, so the lines appear either way. The order of the adapter list carries meaning:
 * the first one is described as the one that holds the capture's frames, so callers must put that
 * one first.
 */
#include <cmath>

#include <fmt/format.h>

#include "base/text.h"
#include "diagnostics/report_lines.h"
#include "diagnostics/report_sections.h"
#include "platform/procfs.h"
#include "platform/system_facts.h"

namespace tickreel::diagnostics {

namespace {

std::string system_value(const SystemRoots& roots) {
    const auto release = platform::read_os_release(roots.os_release);
    const auto kernel = platform::kernel_release(roots.proc);
    const std::string name = release.pretty_name.empty() ? std::string("Linux") : release.pretty_name;
    if (!kernel) return name;
    return fmt::format("{} (kernel {})", name, *kernel);
}

std::string memory_text(const std::optional<std::uint64_t>& vram) {
    if (!vram) return "memory not known";
    // Whole MiB, cut off. From 1024 up they are shown as rounded GB: 8'589'934'592 bytes are 8192
    // MiB and give "8 GB", while 512 MiB stay "512 MB".
    const std::uint64_t mb = *vram >> 20;
    if (mb > 1023) return fmt::format("{:.0f} GB", static_cast<double>(mb) / 1024.0);
    return fmt::format("{} MB", mb);
}

std::string gpu_value(const platform::GpuAdapter& gpu, bool first) {
    return fmt::format("{} ({}{}){}", gpu.name, memory_text(gpu.vram), gpu.driver ? ", driver " + *gpu.driver : "",
                       first ? "; the capture's frames are on this one" : "");
}

}  // namespace

void write_app_lines(std::string& out, const ReportParts& parts) {
    const auto exe = platform::own_executable();
    write_labelled_line(out, "App",
                        fmt::format("{}, {}", TICKREEL_VERSION, exe ? text::lossy_utf8(exe->string()) : "?"));
    write_labelled_pair(out, "Install", parts.portable ? "portable" : "installed");
}

void write_system_lines(std::string& out, const SystemRoots& roots, const std::vector<platform::GpuAdapter>& gpus) {
    write_labelled_line(out, "System", system_value(roots));
    std::vector<std::string> values;
    for (std::size_t i = 0; i < gpus.size(); ++i) values.push_back(gpu_value(gpus[i], i == 0));
    // write_labelled_lines writes nothing for an empty list, so this entry keeps the GPUs line in
    // the report.
    if (values.empty()) values.push_back("none that the system lists");
    write_labelled_lines(out, "GPUs", values);
}

}  // namespace tickreel::diagnostics
