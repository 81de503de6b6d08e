// The status byte of a contact entry in a touch report.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kelvara {

enum class ContactStatus : std::uint8_t {
    None = 0,
    // Puts the contact down unless it is down or moving; then lifts it.
    Toggle = 2,
    Move = 3,
    // Values controllers send that carry no touch.
    Idle4 = 4,
    Idle7 = 7,
};

// The status a report's byte names; empty for a value no controller sends,
// which makes the report's frame unusable.
constexpr std::optional<ContactStatus> ContactStatusOf(std::uint8_t value)
{
    switch (value) {
    case 0:
    case 2:
    case 3:
    case 4:
    case 7:
        return static_cast<ContactStatus>(value);
    default:
        return std::nullopt;
    }
}

constexpr std::string_view ContactStatusName(ContactStatus status)
{
    switch (status) {
    case ContactStatus::None:
        return "none";
    case ContactStatus::Toggle:
        return "toggle";
    case ContactStatus::Move:
        return "move";
    case ContactStatus::Idle4:
        return "idle-4";
    case ContactStatus::Idle7:
        return "idle-7";
    }
    return "unknown";
}

// The name of a raw status byte, for logs and traces.
constexpr std::string_view ContactStatusName(std::uint8_t value)
{
    const std::optional<ContactStatus> status = ContactStatusOf(value);
    return status ? ContactStatusName(*status) : "unknown";
}

} // namespace kelvara
