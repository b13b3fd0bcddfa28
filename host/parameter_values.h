#pragma once

// The last value a plug-in reported for each of the parameters a host
// shows (its declared output values), as a host keeps them: a table made
// when the plug-in is opened, so taking a value on the audio thread never
// allocates, with room for every one however many it declares.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace brinkwall::host {

class ParameterValues {
  public:
    // The ids whose values are kept, before any block; the table empty.
    void watch(std::vector<std::uint32_t> watched)
    {
        std::sort(watched.begin(), watched.end());
        watched.erase(std::unique(watched.begin(), watched.end()), watched.end());
        ids = std::move(watched);
        values.assign(ids.size(), 0.0);
        seen.assign(ids.size(), 0);
    }

    // A value for an id not watched is taken and dropped, as a host drops
    // what it does not show.
    void set(std::uint32_t id, double value)
    {
        const std::size_t k = at(id);
        if (k < ids.size()) {
            values[k] = value;
            seen[k] = 1;
        }
    }

    bool get(std::uint32_t id, double& value) const
    {
        const std::size_t k = at(id);
        if (k == ids.size() || !seen[k]) {
            return false;
        }
        value = values[k];
        return true;
    }

  private:
    std::size_t at(std::uint32_t id) const
    {
        const auto found = std::lower_bound(ids.begin(), ids.end(), id);
        return found != ids.end() && *found == id ? static_cast<std::size_t>(found - ids.begin())
                                                  : ids.size();
    }

    std::vector<std::uint32_t> ids;
    std::vector<double> values;
    std::vector<unsigned char> seen;
};

} // namespace brinkwall::host
