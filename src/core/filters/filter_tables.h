// The device's filter constants, exactly as it uses them. Shared with the tests, which rebuild each
// section's transfer function from the same numbers in another form.
#pragma once

#include <array>

namespace zorvan::filter_tables {

// Design frequencies to radians, and grid frequencies to radians, as the device rounds them.
inline constexpr double kDesignRadPerHz = 6.544985e-05;
inline constexpr double kGridRadPerHz = 6.2831852 / 96000;
inline constexpr double kLn2 = 0.69314718;
// An a0 of exactly zero is replaced by this.
inline constexpr double kTinyA0 = 1e-10;

// q = 1 / (2Q) of up to four second-order sections per slope index; 0 is a unity section.
using SectionQ = std::array<std::array<double, 4>, 7>;

inline constexpr SectionQ kLinkwitzRileyQ = {{
    {1.0, 0, 0, 0},
    {1.0, 0.70422535211, 0, 0},
    {0.70422535211, 0.70422535211, 0, 0},
    {1.0, 0.62, 0.62, 0},
    {1.0, 0.5, 0.5, 0},
    {1.0, 0.453134315, 0.92592592593, 0.453134315},
    {0.92592592593, 0.373134315, 0.92592592593, 0.373134315},
}};

inline constexpr SectionQ kButterworthQ = {{
    {0.70422535, 0, 0, 0},
    {1.0, 0.5, 0, 0},
    {0.92592593, 0.38167939, 0, 0},
    {1.0, 0.8064616129, 0.3086417953, 0},
    {0.96153846, 0.70422535211, 0.2590673575, 0},
    {1.0, 0.90909090909, 0.625, 0.2222222222},
    {0.98039216, 0.83333333, 0.55555556, 0.1953125},
}};

inline constexpr SectionQ kBesselHighPassQ = {{
    {0.70422535, 0, 0, 0},
    {0.756, 0.72463768, 0, 0},
    {0.96153846, 0.61728395, 0, 0},
    {0.6656, 0.8928571428, 0.54347826, 0},
    {0.980392156, 0.819672131, 0.490196, 0},
    {0.5937, 0.943396226415, 0.757575757576, 0.4424778761},
    {0.98039216, 0.89285714, 0.70422535, 0.40650406},
}};

inline constexpr std::array<double, 7> kBesselHighPassDivisor = {
    1.2683112435, 1.2854981442, 1.5006420029, 1.3854981442, 1.5554981442, 1.5554981442, 1.679120141};

// Bessel low-pass: analogue sections 1 / (c0 s^2 + c1 s + 1) as (c1, c0); c1 = 0 is a unity section.
struct AnalogueSection {
  double c1;
  double c0;
};
inline constexpr std::array<std::array<AnalogueSection, 4>, 7> kBesselLowPass = {{
    {{{1.0, 0.3333333333}, {0, 0}, {0, 0}, {0, 0}}},
    {{{0.5693712514, 0.154812441}, {0.430628846, 0}, {0, 0}, {0, 0}}},
    {{{0.369, 0.087858766}, {0.6278294896, 0.109408}, {0, 0}, {0, 0}}},
    {{{0.6656, 0}, {1.1402, 0.4128}, {0.6216, 0.3245}, {0, 0}}},
    {{{1.2217, 0.3887}, {0.9686, 0.3505}, {0.5131, 0.2756}, {0, 0}}},
    {{{0.5937, 0}, {1.0944, 0.3395}, {0.8304, 0.3011}, {0.4332, 0.2381}}},
    {{{0.117235677, 0.02064747}, {0.226516664, 0.0259273886}, {0.3067559, 0.0294683265},
      {0.3494916166, 0.031272257}}},
}};
inline constexpr std::array<double, 7> kBesselLowPassDivisor = {
    1.3616541287, 1.75567236868, 2.1139176749, 1, 1, 1, 3.17961723751};

// Shelf slope parameter S and frequency factor k, by shelf kind (1 low, 2 high) and shelf slope byte.
struct ShelfShape {
  double s;
  double k;
};
inline constexpr ShelfShape kLowShelfShapes[2] = {{0.5, 2.0}, {1.05, 1.2727272727}};
inline constexpr ShelfShape kHighShelfShapes[2] = {{0.5, 0.4545454546}, {1.05, 0.76923076923}};

}  // namespace zorvan::filter_tables
