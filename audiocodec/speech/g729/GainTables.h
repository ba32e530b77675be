// The trained tables of the gain quantisers.
#pragma once

#include <cstdint>

namespace Korvel::AudioCodec::G729 {

/// Pitch gain (Q14) and codebook gain correction (Q13); a row of each of the two books is added.
inline constexpr int16_t kGainA[8][2] = {{1, 1516},    {1551, 2425}, {1831, 5022}, {57, 5404},
                                         {1921, 9291}, {3242, 9949}, {356, 14756}, {2678, 27162}};

/// As kGainA.
inline constexpr int16_t kGainB[16][2] = {{826, 2005},   {1994, 0},     {5142, 592},   {6160, 2395},
                                          {8091, 4861},  {9120, 525},   {10573, 2966}, {11569, 1196},
                                          {13260, 3256}, {14194, 1630}, {15132, 4914}, {15161, 14276},
                                          {15434, 237},  {16112, 3392}, {17299, 1861}, {18973, 5935}};

/// The row for each transmitted GA.
inline constexpr int16_t kGainARows[8] = {5, 1, 7, 4, 2, 0, 6, 3};

/// The row for each transmitted GB.
inline constexpr int16_t kGainBRows[16] = {2, 14, 3, 13, 0, 15, 1, 12, 6, 10, 7, 9, 4, 11, 5, 8};

/// Q13.
inline constexpr int16_t kEnergyPredictor[4] = {5571, 4751, 2785, 1556};

/// The comfort-noise amplitude for each energy index, Q3.
inline constexpr int16_t kSidGains[32] = {2,    5,    8,    13,   20,   32,   50,   64,    80,    101,  127,
                                          160,  201,  253,  318,  401,  505,  635,  800,   1007,  1268, 1596,
                                          2010, 2530, 3185, 4009, 5048, 6355, 8000, 10071, 12679, 15962};

} // namespace Korvel::AudioCodec::G729
