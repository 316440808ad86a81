#include "image/bc_encoder.h"

#include <algorithm>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The encoder of the stb libraries (Debian's libstb-dev): header-only, so the
// static Windows build takes it as it is; its high-quality mode refines the
// endpoints twice.
#include "image/stb_dxt_static.h"

namespace quarv {
namespace {

// How hard the refinement tries, as measured on real pictures (the
// benchmark's) against the time it takes: least squares twice for BC1's
// colour and once for BC3's (whose alpha shares the time), the other
// rounding of a field tried in the first round only, unless the solution
// lies within a fifth of a step of one; BC1's other mode tried with the
// indices it gives to the endpoints found, unsolved; BC3's alpha solved
// once, and in the six-step mode too where an alpha is 0 or 255, which that
// mode holds exactly. The rounds left out cost more than they gain.
constexpr int kBc1Rounds = 2;
constexpr int kBc3Rounds = 1;
constexpr int kTrialRounds = 1;
constexpr int kAlphaRounds = 1;
constexpr float kFrom = 0.2f;
// A colour block whose squared error is below this (on average below 4/3
// a channel of a texel) is left as stb_dxt made it: the refinement seldom
// gains there, and little where it does.
constexpr std::uint32_t kTiny = 64;

constexpr std::uint8_t kOpaqueFrom = 128;

std::uint32_t Le16(const std::uint8_t* p) { return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8; }

void PutLe16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

// An endpoint's three channels widened from 5:6:5 as the decoder does.
void Widen(std::uint32_t c, int out[3]) {
  out[0] = static_cast<int>((c >> 11) << 3 | (c >> 13));
  out[1] = static_cast<int>(((c >> 5) & 0x3F) << 2 | ((c >> 9) & 0x3));
  out[2] = static_cast<int>((c & 0x1F) << 3 | ((c >> 2) & 0x7));
}

// BC1 with transparent texels: the endpoints that stb chooses for the
// opaque ones, in three-colour order (first <= second), each opaque texel
// at the nearest of the two and their midpoint, the others at index 3.
void EncodeThreeColour(const std::uint8_t texels[64], std::uint8_t* block) {
  std::uint8_t opaque[64];
  int first = -1;
  for (int i = 0; i < 16; ++i) {
    if (texels[i * 4 + 3] >= kOpaqueFrom) {
      first = i;
      break;
    }
  }
  std::uint32_t low = 0, high = 0;
  if (first >= 0) {
    // The transparent texels take an opaque one's colour, which leaves the
    // endpoints to the colours that show.
    for (int i = 0; i < 16; ++i) {
      const int from = texels[i * 4 + 3] >= kOpaqueFrom ? i : first;
      std::memcpy(opaque + i * 4, texels + from * 4, 4);
      opaque[i * 4 + 3] = 255;
    }
    std::uint8_t encoded[8];
    stb_compress_dxt_block(encoded, opaque, 0, STB_DXT_HIGHQUAL);
    const std::uint32_t c0 = Le16(encoded);
    const std::uint32_t c1 = Le16(encoded + 2);
    low = c0 < c1 ? c0 : c1;
    high = c0 < c1 ? c1 : c0;
  }
  int palette[3][3];
  Widen(low, palette[0]);
  Widen(high, palette[1]);
  for (int ch = 0; ch < 3; ++ch) palette[2][ch] = (palette[0][ch] + palette[1][ch] + 1) / 2;
  std::uint32_t indices = 0;
  for (int i = 0; i < 16; ++i) {
    std::uint32_t index = 3;
    if (texels[i * 4 + 3] >= kOpaqueFrom) {
      int best = -1;
      for (std::uint32_t p = 0; p < 3; ++p) {
        int distance = 0;
        for (int ch = 0; ch < 3; ++ch) {
          const int d = texels[i * 4 + ch] - palette[p][ch];
          distance += d * d;
        }
        if (best < 0 || distance < best) {
          best = distance;
          index = p;
        }
      }
    }
    indices |= index << (2 * i);
  }
  PutLe16(block, low);
  PutLe16(block + 2, high);
  for (int k = 0; k < 4; ++k) block[4 + k] = static_cast<std::uint8_t>(indices >> (8 * k));
}

// ---- The colour block, refined ----

// A block's texels a channel to an array, so that the loops over the 16 of
// them vectorise; `weight` is 0 for a texel that does not count (a
// transparent one, which takes index 3 whatever the colours).
struct ColourTexels {
  float channel[3][16];
  float weight[16];
  // The same channels as whole numbers and the weight last, all 0 where
  // the weight is: one texel's share of its index's sums.
  alignas(16) int value[16][4];
};

// The texels of `texels` into `t`, every one counting.
void Spread(const std::uint8_t texels[64], ColourTexels& t) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i keep = _mm_set_epi32(0, -1, -1, -1), one = _mm_set_epi32(1, 0, 0, 0);
  for (int q = 0; q < 16; q += 4) {
    const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(texels + q * 4));
    const __m128i low = _mm_unpacklo_epi8(four, zero), high = _mm_unpackhi_epi8(four, zero);
    const __m128i whole[4] = {_mm_unpacklo_epi16(low, zero), _mm_unpackhi_epi16(low, zero),
                              _mm_unpacklo_epi16(high, zero), _mm_unpackhi_epi16(high, zero)};
    __m128 c[4];
    for (int k = 0; k < 4; ++k) {
      _mm_store_si128(reinterpret_cast<__m128i*>(t.value[q + k]), _mm_or_si128(_mm_and_si128(whole[k], keep), one));
      c[k] = _mm_cvtepi32_ps(whole[k]);
    }
    _MM_TRANSPOSE4_PS(c[0], c[1], c[2], c[3]);
    for (int ch = 0; ch < 3; ++ch) _mm_storeu_ps(t.channel[ch] + q, c[ch]);
    _mm_storeu_ps(t.weight + q, _mm_set1_ps(1.0f));
  }
#else
  for (int i = 0; i < 16; ++i) {
    for (int ch = 0; ch < 3; ++ch) {
      t.channel[ch][i] = texels[i * 4 + ch];
      t.value[i][ch] = texels[i * 4 + ch];
    }
    t.weight[i] = 1.0f;
    t.value[i][3] = 1;
  }
#endif
}

// Two endpoints as 5:6:5 fields, and what they give: the error summed over
// the texels that count, and each texel's index.
struct ColourFit {
  int ends[2][3];
  bool three = false;  // BC1's three-colour mode: a midpoint, no second third
  std::uint32_t error;
  int index[16];
};

constexpr int kBits[3] = {5, 6, 5};

int WidenField(int value, int channel) { return channel == 1 ? (value << 2 | value >> 4) : (value << 3 | value >> 2); }

std::uint32_t Packed(const int end[3]) { return static_cast<std::uint32_t>(end[0] << 11 | end[1] << 5 | end[2]); }

// The palette exactly as DecodeBlockRow makes it, and each texel's nearest
// entry; ties go to the lower index, as in the decoder's order.
void Choose(const ColourTexels& t, ColourFit& fit) {
  // In floats, which hold these whole numbers exactly and which SSE2
  // multiplies four at a time (it has no 32-bit integer multiply).
  float pal[4][3];
  for (int ch = 0; ch < 3; ++ch) {
    const int a = WidenField(fit.ends[0][ch], ch), b = WidenField(fit.ends[1][ch], ch);
    pal[0][ch] = static_cast<float>(a);
    pal[1][ch] = static_cast<float>(b);
    pal[2][ch] = static_cast<float>(fit.three ? (a + b + 1) / 2 : (2 * a + b + 1) / 3);
    pal[3][ch] = static_cast<float>((a + 2 * b + 1) / 3);
  }
#if defined(__SSE2__)
  // Three-colour mode's fourth entry is transparent, never a colour: far
  // enough away that no texel is nearer to it.
  if (fit.three) pal[3][0] = pal[3][1] = pal[3][2] = 1.0e6f;
  __m128 entry[4][3];
  for (int p = 0; p < 4; ++p) {
    for (int ch = 0; ch < 3; ++ch) entry[p][ch] = _mm_set1_ps(pal[p][ch]);
  }
  __m128 total = _mm_setzero_ps();
  for (int q = 0; q < 16; q += 4) {
    const __m128 r = _mm_loadu_ps(t.channel[0] + q), g = _mm_loadu_ps(t.channel[1] + q),
                 b = _mm_loadu_ps(t.channel[2] + q);
    __m128 nearest = _mm_set1_ps(3.0e38f);
    __m128i chosen = _mm_setzero_si128();
    for (int p = 0; p < 4; ++p) {
      const __m128 dr = _mm_sub_ps(r, entry[p][0]), dg = _mm_sub_ps(g, entry[p][1]), db = _mm_sub_ps(b, entry[p][2]);
      const __m128 d = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dr, dr), _mm_mul_ps(dg, dg)), _mm_mul_ps(db, db));
      const __m128i nearer = _mm_castps_si128(_mm_cmplt_ps(d, nearest));
      nearest = _mm_min_ps(d, nearest);
      chosen = _mm_or_si128(_mm_andnot_si128(nearer, chosen), _mm_and_si128(nearer, _mm_set1_epi32(p)));
    }
    total = _mm_add_ps(total, _mm_mul_ps(nearest, _mm_loadu_ps(t.weight + q)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(fit.index + q), chosen);
  }
  // Whole numbers below 2^24 all through, so the order of the sums cannot
  // change the total.
  total = _mm_add_ps(total, _mm_movehl_ps(total, total));
  total = _mm_add_ss(total, _mm_shuffle_ps(total, total, 1));
  fit.error = static_cast<std::uint32_t>(_mm_cvtss_f32(total));
#else
  const int entries = fit.three ? 3 : 4;
  float error = 0;
  for (int i = 0; i < 16; ++i) {
    float best = 3.0e38f;
    int index = 0;
    for (int p = 0; p < entries; ++p) {
      const float r = t.channel[0][i] - pal[p][0], g = t.channel[1][i] - pal[p][1], b = t.channel[2][i] - pal[p][2];
      const float d = r * r + g * g + b * b;
      if (d < best) {
        best = d;
        index = p;
      }
    }
    error += best * t.weight[i];
    fit.index[i] = index;
  }
  fit.error = static_cast<std::uint32_t>(error);
#endif
}

// Each index's count of the texels that count, and their sums a channel:
// all that the least squares and the roundings' errors need of the texels.
struct IndexSums {
  int count[4] = {};
  int sum[4][3] = {};
};

IndexSums SumsOf(const ColourTexels& t, const ColourFit& fit) {
  IndexSums s;
  for (int i = 0; i < 16; ++i) {
    const int k = fit.index[i];
    s.count[k] += t.value[i][3];
    for (int ch = 0; ch < 3; ++ch) s.sum[k][ch] += t.value[i][ch];
  }
  return s;
}

// The endpoints, unrounded (0 to 255 a channel), that minimise the squared
// error for the indices `fit` chose: the normal equations of one
// two-unknown least-squares problem a channel, sharing one matrix. False
// when the indices cannot tell the two endpoints apart.
bool SolveEnds(const IndexSums& s, bool three, float ends[2][3]) {
  // Each index's share of the first and of the second endpoint, times
  // `scale` to keep them whole.
  static constexpr int kFour[2][4] = {{3, 0, 2, 1}, {0, 3, 1, 2}};
  static constexpr int kThree[2][4] = {{2, 0, 1, 0}, {0, 2, 1, 0}};
  const int(*share)[4] = three ? kThree : kFour;
  const int scale = three ? 2 : 3;
  int aa = 0, bb = 0, ab = 0, xa[3] = {}, xb[3] = {};
  for (int k = 0; k < 4; ++k) {
    const int wa = share[0][k], wb = share[1][k];
    aa += wa * wa * s.count[k];
    bb += wb * wb * s.count[k];
    ab += wa * wb * s.count[k];
    for (int ch = 0; ch < 3; ++ch) {
      xa[ch] += wa * s.sum[k][ch];
      xb[ch] += wb * s.sum[k][ch];
    }
  }
  const long long det = static_cast<long long>(aa) * bb - static_cast<long long>(ab) * ab;
  if (det == 0) return false;
  const float f = static_cast<float>(scale) / static_cast<float>(det);
  for (int ch = 0; ch < 3; ++ch) {
    const float a = static_cast<float>(static_cast<long long>(bb) * xa[ch] - static_cast<long long>(ab) * xb[ch]) * f;
    const float b = static_cast<float>(static_cast<long long>(aa) * xb[ch] - static_cast<long long>(ab) * xa[ch]) * f;
    ends[0][ch] = std::clamp(a, 0.0f, 255.0f);
    ends[1][ch] = std::clamp(b, 0.0f, 255.0f);
  }
  return true;
}

// The two fields around an unrounded channel value.
void Brackets(float value, int channel, int out[2]) {
  const int top = (1 << kBits[channel]) - 1;
  out[0] = std::min(static_cast<int>(value * (static_cast<float>(top) / 255.0f)), top);
  out[1] = std::min(out[0] + 1, top);
}

// One channel's squared error over the indices summed in `s` with the
// widened endpoint values `a` and `b`, less the texels' own squares, which
// every choice of endpoints shares.
int ChannelCost(const IndexSums& s, int channel, int a, int b, bool three) {
  const int p2 = three ? (a + b + 1) / 2 : (2 * a + b + 1) / 3;
  const int p3 = three ? 0 : (a + 2 * b + 1) / 3;
  return a * (s.count[0] * a - 2 * s.sum[0][channel]) + b * (s.count[1] * b - 2 * s.sum[1][channel]) +
         p2 * (s.count[2] * p2 - 2 * s.sum[2][channel]) + p3 * (s.count[3] * p3 - 2 * s.sum[3][channel]);
}

// From `best`'s indices: the solved endpoints rounded to the fields around
// them, each channel's pair of roundings (four of them) chosen by the error
// it gives with those indices, which one channel's sums per index tell;
// then the indices chosen again for the rounded endpoints, and each field
// rounded the other way where `trials`. Answers whether `best` got better.
bool Refine(const ColourTexels& t, ColourFit& best, bool trials) {
  const IndexSums sums = SumsOf(t, best);
  float solved[2][3];
  if (!SolveEnds(sums, best.three, solved)) return false;
  ColourFit trial;
  trial.three = best.three;
  int around[2][3][2];
  for (int ch = 0; ch < 3; ++ch) {
    Brackets(solved[0][ch], ch, around[0][ch]);
    Brackets(solved[1][ch], ch, around[1][ch]);
    const int first[2] = {WidenField(around[0][ch][0], ch), WidenField(around[0][ch][1], ch)};
    const int second[2] = {WidenField(around[1][ch][0], ch), WidenField(around[1][ch][1], ch)};
    int lowest = 0;
    for (int uv = 0; uv < 4; ++uv) {
      const int u = uv >> 1, v = uv & 1;
      const int error = ChannelCost(sums, ch, first[u], second[v], best.three);
      if (uv == 0 || error < lowest) {
        lowest = error;
        trial.ends[0][ch] = around[0][ch][u];
        trial.ends[1][ch] = around[1][ch][v];
      }
    }
  }
  Choose(t, trial);
  bool better = false;
  if (trial.error < best.error) {
    best = trial;
    better = true;
  }
  if (!trials) return better;
  // The indices move with the endpoints, which the sums cannot see: each
  // field rounded the other way, kept where the measured error falls.
  for (int e = 0; e < 2 && best.error > 0; ++e) {
    for (int ch = 0; ch < 3 && best.error > 0; ++ch) {
      const int* pair = around[e][ch];
      if (pair[0] == pair[1]) continue;
      // A value close to one of its two fields is rarely better rounded to
      // the other.
      const float low = static_cast<float>(WidenField(pair[0], ch)), high = static_cast<float>(WidenField(pair[1], ch));
      const float at = solved[e][ch] - low, span = high - low;
      if (at < kFrom * span || at > (1.0f - kFrom) * span) continue;
      trial = best;
      trial.ends[e][ch] = best.ends[e][ch] == pair[0] ? pair[1] : pair[0];
      Choose(t, trial);
      if (trial.error < best.error) {
        best = trial;
        better = true;
      }
    }
  }
  return better;
}

// Least squares again while it helps, at most `rounds` times.
void Polish(const ColourTexels& t, ColourFit& best, int rounds, int trialRounds) {
  for (int round = 0; round < rounds && best.error > 0; ++round) {
    if (!Refine(t, best, round < trialRounds)) break;
  }
}

void Unpack(std::uint32_t c, int end[3]) {
  end[0] = static_cast<int>(c >> 11);
  end[1] = static_cast<int>((c >> 5) & 0x3F);
  end[2] = static_cast<int>(c & 0x1F);
}

// Writes a colour block. Four-colour needs the first endpoint the larger
// and three-colour the smaller, which swapping the two gives (indices 0 and
// 1 swap, and in four-colour 2 and 3 too); equal endpoints make BC1
// three-colour, where index 0 gives the one colour every entry but the
// transparent one has.
void PutColour(const ColourFit& fit, const bool transparent[16], std::uint8_t* block) {
  std::uint32_t c0 = Packed(fit.ends[0]), c1 = Packed(fit.ends[1]);
  const bool swap = fit.three ? c0 > c1 : c0 < c1;
  if (swap) std::swap(c0, c1);
  std::uint32_t indices = 0;
  for (int i = 0; i < 16; ++i) {
    std::uint32_t index = static_cast<std::uint32_t>(fit.index[i]);
    if (transparent != nullptr && transparent[i]) {
      index = 3;
    } else if (c0 == c1) {
      index = 0;
    } else if (swap) {
      index = fit.three ? (index == 2 ? 2 : index ^ 1) : index ^ 1;
    }
    indices |= index << (2 * i);
  }
  PutLe16(block, c0);
  PutLe16(block + 2, c1);
  for (int k = 0; k < 4; ++k) block[4 + k] = static_cast<std::uint8_t>(indices >> (8 * k));
}

// The colour block at `block` (stb's, in `mode` as BC1 decodes it, or
// four-colour always for BC3) made better where it can be, in place.
// `transparent` marks BC1's texels of index 3, null when none is.
void ImproveColour(const std::uint8_t texels[64], const bool transparent[16], bool bc1, std::uint8_t* block) {
  ColourTexels t;
  Spread(texels, t);
  bool any = transparent == nullptr;
  for (int i = 0; i < 16 && transparent != nullptr; ++i) {
    if (transparent[i]) {
      t.weight[i] = 0.0f;
      std::memset(t.value[i], 0, sizeof t.value[i]);
    } else {
      any = true;
    }
  }
  if (!any) return;
  const std::uint32_t c0 = Le16(block), c1 = Le16(block + 2);
  ColourFit start;
  Unpack(c0, start.ends[0]);
  Unpack(c1, start.ends[1]);
  start.three = bc1 && c0 <= c1;
  Choose(t, start);
  if (start.error < kTiny) return;
  ColourFit best = start;
  Polish(t, best, bc1 ? kBc1Rounds : kBc3Rounds, kTrialRounds);
  if (bc1 && transparent == nullptr && best.error > 0) {
    // The midpoint of three-colour mode sits where four-colour's thirds
    // cannot: tried with the endpoints four-colour ended with, opaque
    // texels only.
    ColourFit three = best;
    three.three = !best.three;
    Choose(t, three);
    if (three.error < best.error) best = three;
  }
  if (best.error < start.error) PutColour(best, transparent, block);
}

// ---- BC3's alpha block, refined ----

// A block's alphas, whole for the sums and narrow for the index choice,
// converted once.
struct AlphaTexels {
  int whole[16];
  alignas(16) std::int16_t narrow[16];
};

struct AlphaFit {
  int ends[2] = {};
  std::uint32_t error = ~std::uint32_t{0};
  int index[16] = {};
};

void AlphaPalette(int a0, int a1, int palette[8]);

// The palette exactly as DecodeBlockRow makes it, and each texel's nearest
// entry.
void ChooseAlpha(const AlphaTexels& alpha, AlphaFit& fit) {
  int palette[8];
  AlphaPalette(fit.ends[0], fit.ends[1], palette);
#if defined(__SSE2__)
  // Nearest by the distance rather than its square, which is the same
  // choice and fits 16 bits: eight alphas at a time.
  const __m128i zero = _mm_setzero_si128();
  __m128i total = zero;
  for (int q = 0; q < 16; q += 8) {
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(alpha.narrow + q));
    __m128i nearest = _mm_set1_epi16(0x7FFF);
    __m128i chosen = zero;
    for (int p = 0; p < 8; ++p) {
      const __m128i d = _mm_sub_epi16(v, _mm_set1_epi16(static_cast<std::int16_t>(palette[p])));
      const __m128i distance = _mm_max_epi16(d, _mm_sub_epi16(zero, d));
      const __m128i nearer = _mm_cmplt_epi16(distance, nearest);
      nearest = _mm_min_epi16(distance, nearest);
      chosen = _mm_or_si128(_mm_andnot_si128(nearer, chosen),
                            _mm_and_si128(nearer, _mm_set1_epi16(static_cast<std::int16_t>(p))));
    }
    total = _mm_add_epi32(total, _mm_madd_epi16(nearest, nearest));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(fit.index + q), _mm_unpacklo_epi16(chosen, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(fit.index + q + 4), _mm_unpackhi_epi16(chosen, zero));
  }
  total = _mm_add_epi32(total, _mm_shuffle_epi32(total, 0x4E));
  total = _mm_add_epi32(total, _mm_shuffle_epi32(total, 0xB1));
  fit.error = static_cast<std::uint32_t>(_mm_cvtsi128_si32(total));
#else
  std::uint32_t error = 0;
  for (int i = 0; i < 16; ++i) {
    int best = 1 << 30;
    fit.index[i] = 0;
    for (int p = 0; p < 8; ++p) {
      const int d = (alpha.whole[i] - palette[p]) * (alpha.whole[i] - palette[p]);
      if (d < best) {
        best = d;
        fit.index[i] = p;
      }
    }
    error += static_cast<std::uint32_t>(best);
  }
  fit.error = error;
#endif
}

// The palette of endpoints a0 and a1, as DecodeBlockRow makes it.
void AlphaPalette(int a0, int a1, int palette[8]) {
  palette[0] = a0;
  palette[1] = a1;
  if (a0 > a1) {
    for (int i = 2; i < 8; ++i) palette[i] = ((8 - i) * a0 + (i - 1) * a1) / 7;
  } else {
    for (int i = 2; i < 6; ++i) palette[i] = ((6 - i) * a0 + (i - 1) * a1) / 5;
    palette[6] = 0;
    palette[7] = 255;
  }
}

// The two endpoints, in the mode they are in, solved by least squares for
// the indices chosen, the whole values around the solution chosen by the
// error they give with those indices (from the sums per index), and the
// indices chosen again.
bool RefineAlpha(const AlphaTexels& alpha, AlphaFit& best) {
  const bool eight = best.ends[0] > best.ends[1];
  const int steps = eight ? 7 : 5;
  int aa = 0, bb = 0, ab = 0, xa = 0, xb = 0;
  int count[8] = {}, sum[8] = {};
  for (int i = 0; i < 16; ++i) {
    const int k = best.index[i];
    ++count[k];
    sum[k] += alpha.whole[i];
    int wa = 0, wb = 0;
    if (k == 0) {
      wa = steps;
    } else if (k == 1) {
      wb = steps;
    } else if (eight || k < 6) {
      wa = (eight ? 8 : 6) - k;
      wb = k - 1;
    } else {
      continue;  // 0 and 255 of the six-step mode hang on no endpoint
    }
    aa += wa * wa;
    bb += wb * wb;
    ab += wa * wb;
    xa += wa * alpha.whole[i];
    xb += wb * alpha.whole[i];
  }
  const long long det = static_cast<long long>(aa) * bb - static_cast<long long>(ab) * ab;
  if (det == 0) return false;
  const double a = static_cast<double>(steps) *
                   static_cast<double>(static_cast<long long>(bb) * xa - static_cast<long long>(ab) * xb) /
                   static_cast<double>(det);
  const double b = static_cast<double>(steps) *
                   static_cast<double>(static_cast<long long>(aa) * xb - static_cast<long long>(ab) * xa) /
                   static_cast<double>(det);
  const int a0 = static_cast<int>(std::clamp(a, 0.0, 255.0)), b0 = static_cast<int>(std::clamp(b, 0.0, 255.0));
  AlphaFit trial;
  bool any = false;
  long long lowest = 0;
  for (int da = 0; da < 2; ++da) {
    for (int db = 0; db < 2; ++db) {
      const int e0 = std::min(a0 + da, 255), e1 = std::min(b0 + db, 255);
      // Staying in the mode the indices were chosen for.
      if ((e0 > e1) != eight) continue;
      int palette[8];
      AlphaPalette(e0, e1, palette);
      long long error = 0;
      for (int k = 0; k < 8; ++k) error += static_cast<long long>(palette[k]) * (count[k] * palette[k] - 2 * sum[k]);
      if (!any || error < lowest) {
        any = true;
        lowest = error;
        trial.ends[0] = e0;
        trial.ends[1] = e1;
      }
    }
  }
  if (!any) return false;
  ChooseAlpha(alpha, trial);
  if (trial.error >= best.error) return false;
  best = trial;
  return true;
}

void PolishAlpha(const AlphaTexels& alpha, AlphaFit& best) {
  for (int round = 0; round < kAlphaRounds && best.error > 0; ++round) {
    if (!RefineAlpha(alpha, best)) break;
  }
}

// stb's alpha block at `block` (the largest and smallest alpha, eight
// steps) made better where it can be, in place: refined in its mode, and
// the six-step mode tried from the smallest and largest alpha that are not
// 0 or 255, which that mode holds exactly.
void ImproveAlpha(const std::uint8_t texels[64], std::uint8_t* block) {
  AlphaTexels alpha;
  int low = 255, high = 0;
  bool extreme = false;
  for (int i = 0; i < 16; ++i) {
    alpha.whole[i] = texels[i * 4 + 3];
    alpha.narrow[i] = static_cast<std::int16_t>(alpha.whole[i]);
    if (alpha.whole[i] != 0 && alpha.whole[i] != 255) {
      low = std::min(low, alpha.whole[i]);
      high = std::max(high, alpha.whole[i]);
    } else {
      extreme = true;
    }
  }
  AlphaFit start;
  start.ends[0] = block[0];
  start.ends[1] = block[1];
  ChooseAlpha(alpha, start);
  if (start.error == 0) return;
  AlphaFit best = start;
  PolishAlpha(alpha, best);
  if (low <= high && extreme) {
    AlphaFit six;
    six.ends[0] = low;
    six.ends[1] = high;
    ChooseAlpha(alpha, six);
    PolishAlpha(alpha, six);
    if (six.error < best.error) best = six;
  }
  if (best.error >= start.error) return;
  block[0] = static_cast<std::uint8_t>(best.ends[0]);
  block[1] = static_cast<std::uint8_t>(best.ends[1]);
  std::uint64_t bits = 0;
  // With equal endpoints every entry of either mode's first six is the one
  // value, and index 0 names it.
  for (int i = 0; i < 16; ++i) {
    const int k = best.ends[0] == best.ends[1] && best.index[i] < 6 ? 0 : best.index[i];
    bits |= static_cast<std::uint64_t>(k) << (3 * i);
  }
  for (int k = 0; k < 6; ++k) block[2 + k] = static_cast<std::uint8_t>(bits >> (8 * k));
}

void EncodeBc3(const std::uint8_t texels[64], std::uint8_t* block, std::uint8_t* earlier) {
  stb_compress_dxt_block(block, texels, 1, STB_DXT_HIGHQUAL);
  if (earlier != nullptr) std::memcpy(earlier, block, BlockBytes(BlockFormat::kBc3));
  ImproveAlpha(texels, block);
  ImproveColour(texels, nullptr, false, block + 8);
}

void EncodeBc1(const std::uint8_t texels[64], std::uint8_t* block, std::uint8_t* earlier) {
  bool transparent[16];
  bool anyTransparent = false;
  for (int i = 0; i < 16; ++i) {
    transparent[i] = texels[i * 4 + 3] < kOpaqueFrom;
    anyTransparent = anyTransparent || transparent[i];
  }
  if (anyTransparent) {
    EncodeThreeColour(texels, block);
  } else {
    stb_compress_dxt_block(block, texels, 0, STB_DXT_HIGHQUAL);
  }
  if (earlier != nullptr) std::memcpy(earlier, block, BlockBytes(BlockFormat::kBc1));
  ImproveColour(texels, anyTransparent ? transparent : nullptr, true, block);
}

}  // namespace

void EncodeBlock(BlockFormat format, const std::uint8_t texels[64], std::uint8_t* block, std::uint8_t* earlier) {
  switch (format) {
    case BlockFormat::kBc1:
      EncodeBc1(texels, block, earlier);
      return;
    case BlockFormat::kBc3:
      EncodeBc3(texels, block, earlier);
      return;
  }
}

}  // namespace quarv
