// The frame records are packed, so a test must not bind a reference to their fields, as EXPECT_EQ does: it
// compares a copy.
#pragma once

namespace Korvel::Sievra {

template <typename T>
constexpr T Get(T value)
{
    return value;
}

} // namespace Korvel::Sievra
