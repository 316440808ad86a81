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
// benchmark's): least squares twice for the block's own mode and once for
// BC1's other, the other rounding of a field tried unless the solution lies
// within a fifth of a step of one, BC3's alpha solved once in each mode.
constexpr int kRounds = 2;
constexpr int kOtherModeRounds = 1;
constexpr int kAlphaRounds = 1;
constexpr float kFrom = 0.2f;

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
};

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
  int palette[4][3];
  for (int ch = 0; ch < 3; ++ch) {
    const int a = WidenField(fit.ends[0][ch], ch), b = WidenField(fit.ends[1][ch], ch);
    palette[0][ch] = a;
    palette[1][ch] = b;
    if (fit.three) {
      palette[2][ch] = (a + b + 1) / 2;
    } else {
      palette[2][ch] = (2 * a + b + 1) / 3;
      palette[3][ch] = (a + 2 * b + 1) / 3;
    }
  }
  // In floats, which hold these whole numbers exactly and which SSE2
  // multiplies four at a time (it has no 32-bit integer multiply).
  float pal[4][3];
  for (int p = 0; p < 4; ++p) {
    for (int ch = 0; ch < 3; ++ch) pal[p][ch] = static_cast<float>(palette[p][ch]);
  }
  const int entries = fit.three ? 3 : 4;
  float best[16];
  alignas(16) int index[16];
#if defined(__SSE2__)
  for (int q = 0; q < 16; q += 4) {
    const __m128 r = _mm_loadu_ps(t.channel[0] + q), g = _mm_loadu_ps(t.channel[1] + q),
                 b = _mm_loadu_ps(t.channel[2] + q);
    __m128 nearest = _mm_set1_ps(3.0e38f);
    __m128i chosen = _mm_setzero_si128();
    for (int p = 0; p < entries; ++p) {
      const __m128 dr = _mm_sub_ps(r, _mm_set1_ps(pal[p][0])), dg = _mm_sub_ps(g, _mm_set1_ps(pal[p][1])),
                   db = _mm_sub_ps(b, _mm_set1_ps(pal[p][2]));
      const __m128 d = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dr, dr), _mm_mul_ps(dg, dg)), _mm_mul_ps(db, db));
      const __m128i nearer = _mm_castps_si128(_mm_cmplt_ps(d, nearest));
      nearest = _mm_min_ps(d, nearest);
      chosen = _mm_or_si128(_mm_andnot_si128(nearer, chosen), _mm_and_si128(nearer, _mm_set1_epi32(p)));
    }
    _mm_storeu_ps(best + q, _mm_mul_ps(nearest, _mm_loadu_ps(t.weight + q)));
    _mm_store_si128(reinterpret_cast<__m128i*>(index + q), chosen);
  }
#else
  for (int i = 0; i < 16; ++i) {
    best[i] = 3.0e38f;
    index[i] = 0;
    for (int p = 0; p < entries; ++p) {
      const float r = t.channel[0][i] - pal[p][0], g = t.channel[1][i] - pal[p][1], b = t.channel[2][i] - pal[p][2];
      const float d = r * r + g * g + b * b;
      if (d < best[i]) {
        best[i] = d;
        index[i] = p;
      }
    }
    best[i] *= t.weight[i];
  }
#endif
  float error = 0;
  for (int i = 0; i < 16; ++i) error += best[i];
  fit.error = static_cast<std::uint32_t>(error);
  std::memcpy(fit.index, index, sizeof index);
}

// The endpoints, unrounded (0 to 255 a channel), that minimise the squared
// error for the indices `fit` chose: the normal equations of one
// two-unknown least-squares problem a channel, sharing one matrix. False
// when the indices cannot tell the two endpoints apart.
bool SolveEnds(const ColourTexels& t, const ColourFit& fit, float ends[2][3]) {
  // Each index's share of the first and of the second endpoint, times
  // `scale` to keep them whole.
  static constexpr int kFour[2][4] = {{3, 0, 2, 1}, {0, 3, 1, 2}};
  static constexpr int kThree[2][4] = {{2, 0, 1, 0}, {0, 2, 1, 0}};
  const int(*share)[4] = fit.three ? kThree : kFour;
  const int scale = fit.three ? 2 : 3;
  int aa = 0, bb = 0, ab = 0, xa[3] = {}, xb[3] = {};
  for (int i = 0; i < 16; ++i) {
    const int wa = share[0][fit.index[i]] * static_cast<int>(t.weight[i]),
              wb = share[1][fit.index[i]] * static_cast<int>(t.weight[i]);
    aa += wa * wa;
    bb += wb * wb;
    ab += wa * wb;
    for (int ch = 0; ch < 3; ++ch) {
      xa[ch] += wa * static_cast<int>(t.channel[ch][i]);
      xb[ch] += wb * static_cast<int>(t.channel[ch][i]);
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
  out[0] = std::min(static_cast<int>(value * static_cast<float>(top) / 255.0f), top);
  out[1] = std::min(out[0] + 1, top);
}

// From `best`'s indices: the solved endpoints rounded to the fields around
// them, each channel's pair of roundings (four of them) chosen by the error
// it gives with those indices, which one channel's sums per index tell;
// then the indices chosen again for the rounded endpoints. Answers whether
// `best` got better.
bool Refine(const ColourTexels& t, ColourFit& best) {
  float solved[2][3];
  if (!SolveEnds(t, best, solved)) return false;
  int count[4] = {}, sum[4][3] = {};
  for (int i = 0; i < 16; ++i) {
    const int k = best.index[i];
    const int w = static_cast<int>(t.weight[i]);
    count[k] += w;
    for (int ch = 0; ch < 3; ++ch) sum[k][ch] += w * static_cast<int>(t.channel[ch][i]);
  }
  ColourFit trial;
  trial.three = best.three;
  for (int ch = 0; ch < 3; ++ch) {
    int first[2], second[2];
    Brackets(solved[0][ch], ch, first);
    Brackets(solved[1][ch], ch, second);
    long long lowest = 0;
    bool any = false;
    for (int u = 0; u < 2; ++u) {
      for (int v = 0; v < 2; ++v) {
        const int a = WidenField(first[u], ch), b = WidenField(second[v], ch);
        int palette[4] = {a, b, 0, 0};
        if (best.three) {
          palette[2] = (a + b + 1) / 2;
        } else {
          palette[2] = (2 * a + b + 1) / 3;
          palette[3] = (a + 2 * b + 1) / 3;
        }
        // The squared error less the texels' own squares, which every
        // rounding shares.
        long long error = 0;
        for (int k = 0; k < 4; ++k)
          error += static_cast<long long>(palette[k]) * (count[k] * palette[k] - 2 * sum[k][ch]);
        if (!any || error < lowest) {
          any = true;
          lowest = error;
          trial.ends[0][ch] = first[u];
          trial.ends[1][ch] = second[v];
        }
      }
    }
  }
  Choose(t, trial);
  bool better = false;
  if (trial.error < best.error) {
    best = trial;
    better = true;
  }
  // The indices move with the endpoints, which the sums cannot see: each
  // field rounded the other way, kept where the measured error falls.
  for (int e = 0; e < 2 && best.error > 0; ++e) {
    for (int ch = 0; ch < 3 && best.error > 0; ++ch) {
      int around[2];
      Brackets(solved[e][ch], ch, around);
      if (around[0] == around[1]) continue;
      // A value close to one of its two fields is rarely better rounded to
      // the other.
      const float low = static_cast<float>(WidenField(around[0], ch)),
                  high = static_cast<float>(WidenField(around[1], ch));
      const float at = (solved[e][ch] - low) / (high - low);
      if (at < kFrom || at > 1.0f - kFrom) continue;
      trial = best;
      trial.ends[e][ch] = best.ends[e][ch] == around[0] ? around[1] : around[0];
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
void Polish(const ColourTexels& t, ColourFit& best, int rounds) {
  for (int round = 0; round < rounds && best.error > 0; ++round) {
    if (!Refine(t, best)) break;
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
  bool any = false;
  for (int i = 0; i < 16; ++i) {
    for (int ch = 0; ch < 3; ++ch) t.channel[ch][i] = texels[i * 4 + ch];
    t.weight[i] = transparent != nullptr && transparent[i] ? 0.0f : 1.0f;
    any = any || t.weight[i] != 0;
  }
  if (!any) return;
  const std::uint32_t c0 = Le16(block), c1 = Le16(block + 2);
  ColourFit start;
  Unpack(c0, start.ends[0]);
  Unpack(c1, start.ends[1]);
  start.three = bc1 && c0 <= c1;
  Choose(t, start);
  ColourFit best = start;
  Polish(t, best, kRounds);
  if (bc1 && transparent == nullptr && best.error > 0) {
    // The midpoint of three-colour mode sits where four-colour's thirds
    // cannot: tried from where four-colour ended, opaque texels only.
    ColourFit three = best;
    three.three = !best.three;
    Choose(t, three);
    Polish(t, three, kOtherModeRounds);
    if (three.error < best.error) best = three;
  }
  if (best.error < start.error) PutColour(best, transparent, block);
}

// ---- BC3's alpha block, refined ----

struct AlphaFit {
  int ends[2] = {};
  std::uint32_t error = ~std::uint32_t{0};
  int index[16] = {};
};

void AlphaPalette(int a0, int a1, int palette[8]);

// The palette exactly as DecodeBlockRow makes it, and each texel's nearest
// entry.
void ChooseAlpha(const int alpha[16], AlphaFit& fit) {
  int palette[8];
  AlphaPalette(fit.ends[0], fit.ends[1], palette);
  float pal[8], value[16];
  for (int p = 0; p < 8; ++p) pal[p] = static_cast<float>(palette[p]);
  for (int i = 0; i < 16; ++i) value[i] = static_cast<float>(alpha[i]);
  float best[16];
  alignas(16) int index[16];
#if defined(__SSE2__)
  for (int q = 0; q < 16; q += 4) {
    const __m128 v = _mm_loadu_ps(value + q);
    __m128 nearest = _mm_set1_ps(3.0e38f);
    __m128i chosen = _mm_setzero_si128();
    for (int p = 0; p < 8; ++p) {
      const __m128 dv = _mm_sub_ps(v, _mm_set1_ps(pal[p]));
      const __m128 d = _mm_mul_ps(dv, dv);
      const __m128i nearer = _mm_castps_si128(_mm_cmplt_ps(d, nearest));
      nearest = _mm_min_ps(d, nearest);
      chosen = _mm_or_si128(_mm_andnot_si128(nearer, chosen), _mm_and_si128(nearer, _mm_set1_epi32(p)));
    }
    _mm_storeu_ps(best + q, nearest);
    _mm_store_si128(reinterpret_cast<__m128i*>(index + q), chosen);
  }
#else
  for (int i = 0; i < 16; ++i) {
    best[i] = 3.0e38f;
    index[i] = 0;
    for (int p = 0; p < 8; ++p) {
      const float d = (value[i] - pal[p]) * (value[i] - pal[p]);
      if (d < best[i]) {
        best[i] = d;
        index[i] = p;
      }
    }
  }
#endif
  float error = 0;
  for (int i = 0; i < 16; ++i) error += best[i];
  fit.error = static_cast<std::uint32_t>(error);
  std::memcpy(fit.index, index, sizeof index);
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
bool RefineAlpha(const int alpha[16], AlphaFit& best) {
  const bool eight = best.ends[0] > best.ends[1];
  const int steps = eight ? 7 : 5;
  int aa = 0, bb = 0, ab = 0, xa = 0, xb = 0;
  int count[8] = {}, sum[8] = {};
  for (int i = 0; i < 16; ++i) {
    const int k = best.index[i];
    ++count[k];
    sum[k] += alpha[i];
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
    xa += wa * alpha[i];
    xb += wb * alpha[i];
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

void PolishAlpha(const int alpha[16], AlphaFit& best) {
  for (int round = 0; round < kAlphaRounds && best.error > 0; ++round) {
    if (!RefineAlpha(alpha, best)) break;
  }
}

// stb's alpha block at `block` (the largest and smallest alpha, eight
// steps) made better where it can be, in place: refined in its mode, and
// the six-step mode tried from the smallest and largest alpha that are not
// 0 or 255, which that mode holds exactly.
void ImproveAlpha(const std::uint8_t texels[64], std::uint8_t* block) {
  int alpha[16];
  int low = 255, high = 0;
  for (int i = 0; i < 16; ++i) {
    alpha[i] = texels[i * 4 + 3];
    if (alpha[i] != 0 && alpha[i] != 255) {
      low = std::min(low, alpha[i]);
      high = std::max(high, alpha[i]);
    }
  }
  AlphaFit start;
  start.ends[0] = block[0];
  start.ends[1] = block[1];
  ChooseAlpha(alpha, start);
  if (start.error == 0) return;
  AlphaFit best = start;
  PolishAlpha(alpha, best);
  if (low <= high) {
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
