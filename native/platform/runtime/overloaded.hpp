#pragma once

namespace platform::runtime {

// One visitor made of several lambdas, for std::visit.
template<typename... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template<typename... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}
