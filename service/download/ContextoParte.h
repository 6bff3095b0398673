#pragma once
// ContextoParte: what every part of a download run takes from its run to
// speak and to stop: the run's import log, the service's translator and
// whether the service asked the run to stop. The run hands one to each of
// its parts (in the part's Ligacao* record); what the functions refer to
// outlives the part. Called on the run's own thread; Parar from any.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace servico {

struct ContextoParte {
    // The run's import log: level, to the consoles too, text.
    std::function<void(std::uint16_t nivel, bool console, std::string_view texto)> Log;
    std::function<std::string(std::string_view texto)> Traduz;
    std::function<bool()> Parar;  // the service asked the run to stop
};

}  // namespace servico
