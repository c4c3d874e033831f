#include "window_state.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace velto_finder_lib::window_state {

namespace {

constexpr const char* FIELDS[] = { "x", "y", "width", "height", "maximized" };

Failure<AppError> unreadable(std::string text)
{
    return Failure { AppError(std::move(text)) };
}

Result<double> read_coordinate(const nlohmann::json& value, const char* field)
{
    if (!value.is_number())
        return unreadable(fmt::format("invalid type: {}, expected a number for `{}`", value.type_name(), field));
    auto number = value.get<double>();
    if (!std::isfinite(number) || std::fabs(number) > MAX_COORDINATE)
        return unreadable(fmt::format("invalid value for `{}`: {} is not a usable coordinate", field, value.dump()));
    return number;
}

Result<WindowState> read_fields(const nlohmann::json* values[5])
{
    double numbers[4] {};
    for (int i = 0; i < 4; ++i) {
        auto number = read_coordinate(*values[i], FIELDS[i]);
        if (!number)
            return Failure { number.error() };
        numbers[i] = *number;
    }
    if (!values[4]->is_boolean())
        return unreadable(fmt::format("invalid type: {}, expected a boolean for `maximized`", values[4]->type_name()));
    for (int i = 2; i < 4; ++i) {
        if (numbers[i] <= 0)
            return unreadable(fmt::format("invalid value for `{}`: {} is not a usable size", FIELDS[i], numbers[i]));
    }
    return WindowState { numbers[0], numbers[1], numbers[2], numbers[3], values[4]->get<bool>() };
}

}

nlohmann::json to_json(const WindowState& state)
{
    return nlohmann::json {
        { "x", state.x },
        { "y", state.y },
        { "width", state.width },
        { "height", state.height },
        { "maximized", state.maximized },
    };
}

Result<WindowState> from_json(const nlohmann::json& value)
{
    const nlohmann::json* fields[5] {};
    if (value.is_object()) {
        for (int i = 0; i < 5; ++i) {
            auto found = value.find(FIELDS[i]);
            if (found == value.end())
                return unreadable(fmt::format("missing field `{}`", FIELDS[i]));
            fields[i] = &*found;
        }
        return read_fields(fields);
    }
    if (value.is_array()) {
        if (value.size() != 5)
            return unreadable(fmt::format("invalid length {}, expected an array of 5 elements", value.size()));
        for (int i = 0; i < 5; ++i)
            fields[i] = &value[static_cast<std::size_t>(i)];
        return read_fields(fields);
    }
    return unreadable(fmt::format("invalid type: {}, expected struct WindowState", value.type_name()));
}

RestorePlan plan_restore(const WindowState& saved, const std::optional<std::vector<Monitor>>& monitors,
    const std::optional<Monitor>& current)
{
    struct Bound {
        double width;
        double height;
    };
    // A shell that reports no usable scale means unscaled.
    auto scale_of = [](const Monitor& monitor) { return monitor.scale > 0 ? monitor.scale : 1.0; };
    auto logical_size = [&](const Monitor& monitor) {
        return Bound { monitor.width / scale_of(monitor), monitor.height / scale_of(monitor) };
    };

    std::optional<Bound> bound;
    bool visible = false;
    for (const auto& monitor : monitors.value_or(std::vector<Monitor> {})) {
        double mx = monitor.x / scale_of(monitor);
        double my = monitor.y / scale_of(monitor);
        auto size = logical_size(monitor);
        if (saved.x < mx + size.width && mx < saved.x + saved.width && my < saved.y + saved.height
            && saved.y < my + size.height) {
            visible = true;
            bound = size;
            break;
        }
    }
    if (!visible && current)
        bound = logical_size(*current);

    RestorePlan plan;
    plan.width = bound ? std::min(saved.width, bound->width) : saved.width;
    plan.height = bound ? std::min(saved.height, bound->height) : saved.height;
    if (visible)
        plan.position = std::pair { saved.x, saved.y };
    plan.maximize = saved.maximized;
    return plan;
}

std::optional<WindowState> next_cache(const std::optional<WindowState>& cache, const WindowState& current, Change change)
{
    if (!cache)
        return current;
    if (current.maximized) {
        auto kept = *cache;
        kept.maximized = true;
        return kept;
    }
    auto geometry = current;
    geometry.maximized = false;
    if (change == Change::resized)
        return geometry;
    if (current.width == cache->width && current.height == cache->height)
        return geometry;
    return cache;
}

}
