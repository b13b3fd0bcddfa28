#pragma once

// The last value a plug-in reported for each of its parameters, as a host
// keeps them: a fixed table, so taking a value on the audio thread never
// allocates.

#include <cstddef>
#include <cstdint>

namespace brinkwall::host {

class ParameterValues {
  public:
    static constexpr std::size_t capacity = 32;

    // False when the table is full and the id new.
    bool set(std::uint32_t id, double value)
    {
        for (std::size_t k = 0; k < count; ++k) {
            if (ids[k] == id) {
                values[k] = value;
                return true;
            }
        }
        if (count == capacity) {
            return false;
        }
        ids[count] = id;
        values[count] = value;
        ++count;
        return true;
    }

    bool get(std::uint32_t id, double& value) const
    {
        for (std::size_t k = 0; k < count; ++k) {
            if (ids[k] == id) {
                value = values[k];
                return true;
            }
        }
        return false;
    }

    void clear() { count = 0; }

  private:
    std::uint32_t ids[capacity] = {};
    double values[capacity] = {};
    std::size_t count = 0;
};

} // namespace brinkwall::host
