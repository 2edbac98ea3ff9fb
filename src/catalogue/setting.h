#pragma once
// One row of the settings catalogue: which monitor control holds a setting, how its values
// are named and bounded, and how they convert to and from what the monitor stores.
//
// A value is the option index (from 0) for a row with options, the number itself otherwise.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/control.h"

namespace bipanel {

struct Setting {
    // The menu section a setting belongs to.
    class Group {
      public:
        enum Case : uint8_t { pbp, picture, system };

        constexpr Group(Case value) : value_(value) {}  // NOLINT: implicit, as an enum
        constexpr operator Case() const { return value_; }
        // The section header: "PIP/PBP", "Picture", "System".
        std::string_view rawValue() const;
        static constexpr std::array<Case, 3> allCases{pbp, picture, system};

      private:
        Case value_;
    };

    using Conversion = int64_t (*)(int64_t);
    static int64_t identity(int64_t value) { return value; }

    Setting(std::string id, std::string title, Group group, Control control,
            std::vector<std::string> options, int64_t max = 100,
            std::optional<std::string> submenu = std::nullopt, Conversion toDevice = identity,
            Conversion fromDevice = identity);

    std::string id;
    std::string title;
    Group group;
    Control control;
    std::vector<std::string> options;
    int64_t max;
    std::optional<std::string> submenu;
    Conversion toDevice;
    Conversion fromDevice;

    // The option text of a value when it names one, else its decimal text.
    std::string label(int64_t value) const;
    // The value a user's text names: an option by its normal form, else a plain decimal
    // integer within 0..max (or 0..options-1). Nothing when the text names no such value.
    std::optional<int64_t> parse(std::string_view text) const;
    // The largest value parse accepts.
    int64_t limit() const;
};

}  // namespace bipanel
