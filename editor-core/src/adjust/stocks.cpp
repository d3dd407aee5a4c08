/*
 * Turns a chosen film stock into the tables and numbers that the film rendering reads.
 * `prepare_film` picks the stock's row, builds its three layer curves through `stock_curves`,
 * samples them into density tables, then builds output tables: a simulated paper print for
 * negative and black-and-white film, plain transmittance for slides. Sizes given in micrometres on
 * the film become pixels through the frame format and the image's long side. The constants are
 * read-only and the standard rendering's data is built once and shared, so the finished record
 * holds no changing state. Densities must exist before outputs, because each print is balanced on
 * its layer's own base density, gamma and gray.
 */
#include "adjust/stocks.hpp"

#include <algorithm>
#include <cmath>

#include "color.hpp"

namespace adjust {

namespace {

// One row per stock, in the order of `Stock`: kind, curves, gray log exposure, layer gammas,
// interimage s and t, layer offsets, paper contrast; sensitivity (colour) or one row per filter
// (black and white); granularity, grain weights, shared grain, grain cell, spread, adjacency
// amplitude and reach, halation; daylight shifts. Micrometres where a size is meant.
constexpr std::array<StockData, STOCK_COUNT> STOCKS = {{
    {"portra400",
     "Kodak Portra 400",
     FilmKind(0),
     {CurveSource::Formula,
      0,
      0.0f,
      0.0f,
      {},
      {},
      {{{0.221f, 0.5526f, -2.657f, 5.665f},
        {0.647f, 0.5515f, -2.737f, 8.456f},
        {0.868f, 0.6384f, -2.846f, 7.506f}}}},
     -1.44f,
     {0.5526f, 0.5515f, 0.6384f},
     0.17f,
     0.0f,
     {0.012f, 0.0f, -0.035f},
     1.08f,
     {0.8492f, 0.1256f, 0.0252f, 0.0215f, 0.8543f, 0.1242f, 0.054f, 0.1011f, 0.8449f},
     {},
     9.0f,
     {1.0f, 1.0f, 1.0f},
     0.75f,
     7.0f,
     {3.9f, 3.16f, 2.81f},
     {0.014f, 0.137f, 0.074f},
     {200.0f, 55.8f, 87.2f},
     {0.004f, 0.001f, 0.0f},
     {0, 0}},
    {"portra800",
     "Kodak Portra 800",
     FilmKind(0),
     {CurveSource::Formula,
      0,
      0.0f,
      0.0f,
      {},
      {},
      {{{0.308f, 0.5177f, -2.903f, 5.85f},
        {0.706f, 0.5274f, -3.034f, 8.824f},
        {1.021f, 0.6065f, -2.909f, 5.618f}}}},
     -1.74f,
     {0.5177f, 0.5274f, 0.6065f},
     0.19f,
     0.0f,
     {0.018f, 0.004f, -0.045f},
     1.1f,
     {0.8539f, 0.1126f, 0.0335f, 0.0167f, 0.9008f, 0.0826f, 0.052f, 0.1051f, 0.8429f},
     {},
     12.0f,
     {1.0f, 1.0f, 1.0f},
     0.75f,
     7.0f,
     {4.33f, 3.43f, 2.73f},
     {0.0f, 0.169f, 0.057f},
     {200.0f, 74.9f, 69.3f},
     {0.004f, 0.001f, 0.0f},
     {0, 0}},
    {"gold200",
     "Kodak Gold 200",
     FilmKind(0),
     {CurveSource::Model, 39, -3.0f, 0.8f, {0.251f, 0.656f, 0.991f}, {1.812f, 2.284f, 2.722f}, {}},
     -1.14f,
     {0.5435f, 0.5694f, 0.6191f},
     0.27f,
     0.0f,
     {0.02f, 0.008f, -0.05f},
     1.12f,
     {0.8171f, 0.1371f, 0.0458f, 0.0167f, 0.8692f, 0.1141f, 0.0416f, 0.0805f, 0.8778f},
     {},
     11.0f,
     {1.0f, 1.0f, 1.0f},
     0.7f,
     8.0f,
     {3.9f, 3.16f, 2.81f},
     {0.014f, 0.137f, 0.074f},
     {200.0f, 55.8f, 87.2f},
     {0.004f, 0.001f, 0.0f},
     {0, 0}},
    {"cinestill800t",
     "CineStill 800T",
     FilmKind(0),
     {CurveSource::Model, 48, -3.8f, 0.9f, {0.195f, 0.587f, 0.845f}, {1.839f, 2.53f, 2.715f}, {}},
     -1.8f,
     {0.4551f, 0.5363f, 0.5196f},
     0.14f,
     0.0f,
     {0.0f, 0.0f, 0.0f},
     1.18f,
     {0.8611f, 0.1089f, 0.0301f, 0.0188f, 0.9345f, 0.0467f, 0.0578f, 0.1477f, 0.7945f},
     {},
     12.0f,
     {0.6f, 0.75f, 1.8f},
     0.5f,
     7.0f,
     {3.08f, 3.42f, 4.23f},
     {0.041f, 0.06f, 0.0f},
     {200.0f, 125.1f, 200.0f},
     {0.09f, 0.02f, 0.0f},
     {-0.214f, 0.289f}},
    {"velvia50",
     "Fujifilm Velvia 50",
     FilmKind(1),
     {CurveSource::Model, 41, -2.8f, 1.2f, {3.339f, 3.8f, 3.698f}, {0.155f, 0.166f, 0.166f}, {}},
     -0.7f,
     {1.0f, 1.0f, 1.0f},
     0.24f,
     0.07f,
     {0.0f, -0.005f, -0.01f},
     1.0f,
     {0.9287f, 0.048f, 0.0233f, 0.0359f, 0.9453f, 0.0187f, 0.0236f, 0.0522f, 0.9242f},
     {},
     9.0f,
     {1.0f, 1.0f, 1.0f},
     0.75f,
     4.0f,
     {4.28f, 4.28f, 4.28f},
     {0.197f, 0.197f, 0.197f},
     {62.3f, 62.3f, 62.3f},
     {0.004f, 0.001f, 0.0f},
     {0, 0}},
    {"provia100f",
     "Fujifilm Provia 100F",
     FilmKind(1),
     {CurveSource::Points, 0, 0.0f, 0.0f, {}, {}, {}},
     -1.0f,
     {1.0f, 1.0f, 1.0f},
     0.06f,
     0.0f,
     {-0.004f, 0.008f, 0.006f},
     1.0f,
     {0.9152f, 0.0565f, 0.0283f, 0.0799f, 0.9012f, 0.0189f, 0.0254f, 0.0542f, 0.9204f},
     {},
     8.0f,
     {1.0f, 1.0f, 1.0f},
     0.75f,
     4.0f,
     {4.77f, 4.77f, 4.77f},
     {0.145f, 0.145f, 0.145f},
     {200.0f, 200.0f, 200.0f},
     {0.004f, 0.001f, 0.0f},
     {0, 0}},
    {"tmax100",
     "Kodak T-MAX 100",
     FilmKind(2),
     {CurveSource::Points, 0, 0.0f, 0.0f, {}, {}, {}},
     -1.09f,
     {0.614f, 0.614f, 0.614f},
     0.0f,
     0.0f,
     {0.0f, 0.0f, 0.0f},
     1.1f,
     {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
     {{{0.2038f, 0.3843f, 0.4119f},
       {0.3234f, 0.6213f, 0.0554f},
       {0.5108f, 0.4608f, 0.0284f},
       {0.8987f, 0.0722f, 0.0291f},
       {0.0689f, 0.7588f, 0.1723f}}},
     8.0f,
     {1.0f, 1.0f, 1.0f},
     1.0f,
     2.5f,
     {1.72f, 1.72f, 1.72f},
     {0.173f, 0.173f, 0.173f},
     {52.0f, 52.0f, 52.0f},
     {0.008f, 0.008f, 0.008f},
     {0, 0}},
    {"trix400",
     "Kodak Tri-X 400",
     FilmKind(2),
     {CurveSource::Points, 0, 0.0f, 0.0f, {}, {}, {}},
     -1.69f,
     {0.601f, 0.601f, 0.601f},
     0.0f,
     0.0f,
     {0.0f, 0.0f, 0.0f},
     1.15f,
     {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
     {{{0.2011f, 0.3797f, 0.4192f},
       {0.3267f, 0.619f, 0.0543f},
       {0.5101f, 0.4631f, 0.0267f},
       {0.9063f, 0.0678f, 0.0259f},
       {0.0695f, 0.7548f, 0.1757f}}},
     17.0f,
     {1.0f, 1.0f, 1.0f},
     1.0f,
     5.0f,
     {4.02f, 4.02f, 4.02f},
     {0.206f, 0.206f, 0.206f},
     {52.8f, 52.8f, 52.8f},
     {0.01f, 0.01f, 0.01f},
     {0, 0}},
    {"superiaxtra400",
     "Fujifilm Superia X-TRA 400",
     FilmKind(0),
     {CurveSource::Model, 39, -3.6f, 0.2f, {0.145f, 0.461f, 0.734f}, {1.998f, 2.487f, 2.813f}, {}},
     -1.62f,
     {0.6025f, 0.6576f, 0.7059f},
     0.17f,
     0.0f,
     {0.0f, 0.0f, 0.0f},
     1.1f,
     {0.8552f, 0.1256f, 0.0192f, 0.0155f, 0.9245f, 0.06f, 0.0247f, 0.0852f, 0.8901f},
     {},
     10.0f,
     {1.0f, 1.0f, 1.0f},
     0.75f,
     7.0f,
     {3.5f, 3.5f, 3.5f},
     {0.136f, 0.136f, 0.136f},
     {200.0f, 200.0f, 200.0f},
     {0.004f, 0.001f, 0.0f},
     {0, 0}},
    {"pro160ns",
     "Fujifilm Pro 160NS",
     FilmKind(0),
     {CurveSource::Model, 41, -3.6f, 0.4f, {0.281f, 0.816f, 0.919f}, {1.968f, 2.29f, 2.479f}, {}},
     -1.15f,
     {0.5923f, 0.5419f, 0.5516f},
     0.04f,
     0.0f,
     {0.0f, 0.0f, 0.0f},
     1.06f,
     {0.8553f, 0.13f, 0.0147f, 0.0087f, 0.9595f, 0.0317f, 0.0318f, 0.079f, 0.8892f},
     {},
     7.0f,
     {1.0f, 1.0f, 1.0f},
     0.75f,
     6.0f,
     {3.05f, 3.05f, 3.05f},
     {0.131f, 0.131f, 0.131f},
     {200.0f, 200.0f, 200.0f},
     {0.004f, 0.001f, 0.0f},
     {0, 0}},
    {"tmax400",
     "Kodak T-MAX 400",
     FilmKind(2),
     {CurveSource::Model, 40, -3.6f, 0.3f, {0.29f, 0.29f, 0.29f}, {2.587f, 2.587f, 2.587f}, {}},
     -1.76f,
     {0.683f, 0.683f, 0.683f},
     0.0f,
     0.0f,
     {0.0f, 0.0f, 0.0f},
     1.1f,
     {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
     {{{0.2004f, 0.4152f, 0.3844f},
       {0.3067f, 0.6422f, 0.0511f},
       {0.4877f, 0.4861f, 0.0262f},
       {0.8968f, 0.0759f, 0.0273f},
       {0.0659f, 0.7799f, 0.1542f}}},
     10.0f,
     {1.0f, 1.0f, 1.0f},
     1.0f,
     3.0f,
     {2.19f, 2.19f, 2.19f},
     {0.161f, 0.161f, 0.161f},
     {111.9f, 111.9f, 111.9f},
     {0.008f, 0.008f, 0.008f},
     {0, 0}},
    {"tmaxp3200",
     "Kodak T-MAX P3200",
     FilmKind(2),
     {CurveSource::Model, 38, -3.7f, 0.0f, {0.356f, 0.356f, 0.356f}, {2.317f, 2.317f, 2.317f}, {}},
     -2.26f,
     {0.654f, 0.654f, 0.654f},
     0.0f,
     0.0f,
     {0.0f, 0.0f, 0.0f},
     1.18f,
     {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
     {{{0.2047f, 0.4142f, 0.3811f},
       {0.3138f, 0.6348f, 0.0513f},
       {0.4969f, 0.477f, 0.0261f},
       {0.897f, 0.0757f, 0.0273f},
       {0.0676f, 0.7766f, 0.1558f}}},
     18.0f,
     {1.0f, 1.0f, 1.0f},
     1.0f,
     5.0f,
     {2.43f, 2.43f, 2.43f},
     {0.069f, 0.069f, 0.069f},
     {200.0f, 200.0f, 200.0f},
     {0.008f, 0.008f, 0.008f},
     {0, 0}},
    {"doublex",
     "Eastman Double-X 5222",
     FilmKind(2),
     {CurveSource::Model, 33, -2.9f, 0.3f, {0.231f, 0.231f, 0.231f}, {2.087f, 2.087f, 2.087f}, {}},
     -1.6f,
     {0.649f, 0.649f, 0.649f},
     0.0f,
     0.0f,
     {0.0f, 0.0f, 0.0f},
     1.15f,
     {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
     {{{0.1858f, 0.3446f, 0.4695f},
       {0.3293f, 0.6098f, 0.061f},
       {0.4966f, 0.4736f, 0.0299f},
       {0.899f, 0.071f, 0.0301f},
       {0.0716f, 0.7289f, 0.1995f}}},
     14.0f,
     {1.0f, 1.0f, 1.0f},
     1.0f,
     5.0f,
     {4.72f, 4.72f, 4.72f},
     {0.172f, 0.172f, 0.172f},
     {127.0f, 127.0f, 127.0f},
     {0.008f, 0.008f, 0.008f},
     {0, 0}},
    {"acros100ii",
     "Fujifilm Acros 100 II",
     FilmKind(2),
     {CurveSource::Model, 37, -3.2f, 0.4f, {0.145f, 0.145f, 0.145f}, {1.893f, 1.893f, 1.893f}, {}},
     -1.26f,
     {0.574f, 0.574f, 0.574f},
     0.0f,
     0.0f,
     {0.0f, 0.0f, 0.0f},
     1.1f,
     {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
     {{{0.2923f, 0.436f, 0.2716f},
       {0.3924f, 0.5707f, 0.0369f},
       {0.5389f, 0.4404f, 0.0207f},
       {0.9105f, 0.0685f, 0.021f},
       {0.0879f, 0.7984f, 0.1137f}}},
     7.0f,
     {1.0f, 1.0f, 1.0f},
     1.0f,
     2.5f,
     {1.72f, 1.72f, 1.72f},
     {0.173f, 0.173f, 0.173f},
     {52.0f, 52.0f, 52.0f},
     {0.008f, 0.008f, 0.008f},
     {0, 0}},
    {"hp5plus",
     "Ilford HP5 Plus",
     FilmKind(2),
     {CurveSource::Model, 41, -3.7f, 0.3f, {0.178f, 0.178f, 0.178f}, {2.114f, 2.114f, 2.114f}, {}},
     -1.73f,
     {0.646f, 0.646f, 0.646f},
     0.0f,
     0.0f,
     {0.0f, 0.0f, 0.0f},
     1.12f,
     {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
     {{{0.142f, 0.3559f, 0.5021f},
       {0.2374f, 0.6878f, 0.0748f},
       {0.4301f, 0.5322f, 0.0377f},
       {0.8784f, 0.0802f, 0.0415f},
       {0.0513f, 0.7307f, 0.218f}}},
     16.0f,
     {1.0f, 1.0f, 1.0f},
     1.0f,
     5.0f,
     {4.02f, 4.02f, 4.02f},
     {0.206f, 0.206f, 0.206f},
     {52.8f, 52.8f, 52.8f},
     {0.01f, 0.01f, 0.01f},
     {0, 0}},
    {"fp4plus",
     "Ilford FP4 Plus",
     FilmKind(2),
     {CurveSource::Model, 40, -3.3f, 0.6f, {0.095f, 0.095f, 0.095f}, {1.86f, 1.86f, 1.86f}, {}},
     -1.23f,
     {0.737f, 0.737f, 0.737f},
     0.0f,
     0.0f,
     {0.0f, 0.0f, 0.0f},
     1.1f,
     {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
     {{{0.1867f, 0.3645f, 0.4488f},
       {0.3173f, 0.6186f, 0.0641f},
       {0.522f, 0.4481f, 0.03f},
       {0.8989f, 0.0714f, 0.0297f},
       {0.0666f, 0.729f, 0.2044f}}},
     10.0f,
     {1.0f, 1.0f, 1.0f},
     1.0f,
     3.5f,
     {2.19f, 2.19f, 2.19f},
     {0.161f, 0.161f, 0.161f},
     {111.9f, 111.9f, 111.9f},
     {0.008f, 0.008f, 0.008f},
     {0, 0}},
    {"delta3200",
     "Ilford Delta 3200",
     FilmKind(2),
     {CurveSource::Model, 43, -3.8f, 0.4f, {0.3f, 0.3f, 0.3f}, {2.018f, 2.018f, 2.018f}, {}},
     -2.14f,
     {0.622f, 0.622f, 0.622f},
     0.0f,
     0.0f,
     {0.0f, 0.0f, 0.0f},
     1.18f,
     {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
     {{{0.1776f, 0.3252f, 0.4972f},
       {0.3202f, 0.6026f, 0.0772f},
       {0.5248f, 0.4291f, 0.0461f},
       {0.8545f, 0.0927f, 0.0528f},
       {0.0609f, 0.7095f, 0.2296f}}},
     18.0f,
     {1.0f, 1.0f, 1.0f},
     1.0f,
     5.5f,
     {2.43f, 2.43f, 2.43f},
     {0.069f, 0.069f, 0.069f},
     {200.0f, 200.0f, 200.0f},
     {0.008f, 0.008f, 0.008f},
     {0, 0}},
    {"xp2super",
     "Ilford XP2 Super",
     FilmKind(2),
     {CurveSource::Model, 43, -3.7f, 0.5f, {0.263f, 0.263f, 0.263f}, {1.904f, 1.904f, 1.904f}, {}},
     -1.74f,
     {0.699f, 0.699f, 0.699f},
     0.0f,
     0.0f,
     {0.0f, 0.0f, 0.0f},
     1.05f,
     {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
     {{{0.1455f, 0.3576f, 0.4969f},
       {0.2417f, 0.685f, 0.0733f},
       {0.432f, 0.531f, 0.037f},
       {0.8804f, 0.0791f, 0.0405f},
       {0.0519f, 0.7343f, 0.2138f}}},
     9.0f,
     {1.0f, 1.0f, 1.0f},
     1.0f,
     7.0f,
     {3.16f, 3.16f, 3.16f},
     {0.137f, 0.137f, 0.137f},
     {55.8f, 55.8f, 55.8f},
     {0.006f, 0.006f, 0.006f},
     {0, 0}},
    {"ektar100",
     "Kodak Ektar 100",
     FilmKind(0),
     {CurveSource::Model, 40, -2.8f, 1.1f, {0.21f, 0.635f, 0.85f}, {1.909f, 2.385f, 3.02f}, {}},
     -0.84f,
     {0.5799f, 0.5827f, 0.6639f},
     0.32f,
     0.0f,
     {0.0f, 0.0f, 0.0f},
     1.1f,
     {0.8644f, 0.1058f, 0.0298f, 0.0134f, 0.8632f, 0.1235f, 0.0468f, 0.0816f, 0.8716f},
     {},
     6.0f,
     {1.0f, 1.0f, 1.0f},
     0.75f,
     7.0f,
     {5.5f, 4.01f, 3.54f},
     {0.192f, 0.207f, 0.061f},
     {55.4f, 54.9f, 141.2f},
     {0.004f, 0.001f, 0.0f},
     {0, 0}},
    {"portra160",
     "Kodak Portra 160",
     FilmKind(0),
     {CurveSource::Model, 40, -3.0f, 0.9f, {0.209f, 0.625f, 0.846f}, {1.77f, 2.346f, 2.86f}, {}},
     -1.04f,
     {0.5285f, 0.5423f, 0.5971f},
     0.16f,
     0.0f,
     {0.0f, 0.0f, 0.0f},
     1.06f,
     {0.8346f, 0.1493f, 0.0161f, 0.0181f, 0.8225f, 0.1594f, 0.0478f, 0.0893f, 0.8629f},
     {},
     7.0f,
     {1.0f, 1.0f, 1.0f},
     0.75f,
     7.0f,
     {5.01f, 3.3f, 3.41f},
     {0.043f, 0.184f, 0.025f},
     {200.0f, 33.9f, 38.5f},
     {0.004f, 0.001f, 0.0f},
     {0, 0}},
    {"ultramax400",
     "Kodak UltraMax 400",
     FilmKind(0),
     {CurveSource::Model, 40, -3.4f, 0.5f, {0.286f, 0.694f, 0.981f}, {1.91f, 2.416f, 2.936f}, {}},
     -1.44f,
     {0.5132f, 0.5387f, 0.5963f},
     0.22f,
     0.0f,
     {0.0f, 0.0f, 0.0f},
     1.12f,
     {0.8395f, 0.1263f, 0.0342f, 0.0141f, 0.9186f, 0.0673f, 0.0495f, 0.0954f, 0.8551f},
     {},
     11.0f,
     {1.0f, 1.0f, 1.0f},
     0.75f,
     7.0f,
     {3.9f, 3.16f, 2.81f},
     {0.014f, 0.137f, 0.074f},
     {200.0f, 55.8f, 87.2f},
     {0.004f, 0.001f, 0.0f},
     {0, 0}},
    {"vision3_50d",
     "Kodak Vision3 50D",
     FilmKind(0),
     {CurveSource::Model, 48, -2.9f, 1.8f, {0.175f, 0.584f, 0.856f}, {1.859f, 2.581f, 2.786f}, {}},
     -0.54f,
     {0.465f, 0.5571f, 0.5325f},
     0.1f,
     0.0f,
     {0.0f, 0.0f, 0.0f},
     1.06f,
     {0.8933f, 0.0818f, 0.0249f, 0.0118f, 0.945f, 0.0431f, 0.0421f, 0.0781f, 0.8798f},
     {},
     5.0f,
     {0.6f, 0.75f, 1.8f},
     0.5f,
     7.0f,
     {5.21f, 4.42f, 4.38f},
     {0.101f, 0.006f, 0.0f},
     {150.0f, 90.6f, 80.0f},
     {0.004f, 0.001f, 0.0f},
     {0, 0}},
    {"vision3_250d",
     "Kodak Vision3 250D",
     FilmKind(0),
     {CurveSource::Model, 46, -3.5f, 1.0f, {0.183f, 0.583f, 0.849f}, {1.819f, 2.519f, 2.703f}, {}},
     -1.24f,
     {0.4753f, 0.5564f, 0.5363f},
     0.13f,
     0.0f,
     {0.0f, 0.0f, 0.0f},
     1.06f,
     {0.8722f, 0.0941f, 0.0337f, 0.0159f, 0.9277f, 0.0563f, 0.0549f, 0.0989f, 0.8462f},
     {},
     8.0f,
     {0.6f, 0.75f, 1.8f},
     0.5f,
     7.0f,
     {5.19f, 3.69f, 3.04f},
     {0.011f, 0.051f, 0.0f},
     {155.7f, 146.5f, 200.0f},
     {0.004f, 0.001f, 0.0f},
     {0, 0}},
    {"vision3_200t",
     "Kodak Vision3 200T",
     FilmKind(0),
     {CurveSource::Model, 46, -3.5f, 1.0f, {0.185f, 0.586f, 0.85f}, {1.797f, 2.49f, 2.672f}, {}},
     -1.14f,
     {0.4768f, 0.5577f, 0.5341f},
     0.1f,
     0.0f,
     {0.0f, 0.0f, 0.0f},
     1.06f,
     {0.8943f, 0.0807f, 0.025f, 0.0177f, 0.9473f, 0.035f, 0.046f, 0.0933f, 0.8607f},
     {},
     8.0f,
     {0.6f, 0.75f, 1.8f},
     0.5f,
     7.0f,
     {4.65f, 3.48f, 3.13f},
     {0.036f, 0.104f, 0.123f},
     {105.5f, 200.0f, 36.0f},
     {0.004f, 0.001f, 0.0f},
     {-0.212f, 0.297f}},
}};

using P = film::CurvePoint;

// Measured point lists.
constexpr std::array<P, 13> TMAX100 = {{{-3.0f, 0.21f},
                                        {-2.7f, 0.213f},
                                        {-2.4f, 0.227f},
                                        {-2.1f, 0.297f},
                                        {-1.8f, 0.433f},
                                        {-1.5f, 0.623f},
                                        {-1.2f, 0.813f},
                                        {-0.9f, 1.0f},
                                        {-0.6f, 1.177f},
                                        {-0.3f, 1.347f},
                                        {0.0f, 1.52f},
                                        {0.3f, 1.697f},
                                        {0.6f, 1.88f}}};
// As in the other lists, log exposure rises from point to point. `stock_curves` copies this one
// list to all three layers, so the layers of a black-and-white stock stay identical.
constexpr std::array<P, 13> TRIX400 = {{{-3.4f, 0.29f},
                                        {-3.0f, 0.32f},
                                        {-2.7f, 0.38f},
                                        {-2.4f, 0.5f},
                                        {-2.1f, 0.66f},
                                        {-1.8f, 0.83f},
                                        {-1.5f, 1.01f},
                                        {-1.2f, 1.21f},
                                        {-0.9f, 1.4f},
                                        {-0.6f, 1.59f},
                                        {-0.3f, 1.77f},
                                        {0.0f, 1.93f},
                                        {0.3f, 2.07f}}};
// Provia 100F: the three layers differ only in their densest six points.
constexpr std::array<P, 7> PROVIA_TAIL = {{{-1.25f, 1.4f},
                                           {-1.0f, 0.99f},
                                           {-0.75f, 0.64f},
                                           {-0.5f, 0.36f},
                                           {-0.25f, 0.19f},
                                           {0.0f, 0.12f},
                                           {0.5f, 0.09f}}};
// One row per layer. Each row ends at -1.5 and the shared tail begins at -1.25, so head followed
// by tail gives 13 points in rising exposure order; an edit to either part must keep that join in
// order.
constexpr std::array<std::array<P, 6>, 3> PROVIA_HEAD = {{
    {{{-3.0f, 3.29f},
      {-2.5f, 3.2f},
      {-2.25f, 3.06f},
      {-2.0f, 2.81f},
      {-1.75f, 2.33f},
      {-1.5f, 1.85f}}},
    {{{-3.0f, 3.42f},
      {-2.5f, 3.36f},
      {-2.25f, 3.23f},
      {-2.0f, 2.92f},
      {-1.75f, 2.41f},
      {-1.5f, 1.88f}}},
    {{{-3.0f, 3.33f},
      {-2.5f, 3.26f},
      {-2.25f, 3.1f},
      {-2.0f, 2.81f},
      {-1.75f, 2.33f},
      {-1.5f, 1.85f}}},
}};

// The smooth model: a toe into a straight rise for negatives; for slides the shape of the one
// measured slide curve (Provia's first layer), stretched over the published exposure range and
// end densities.
std::vector<P> model_points(const CurveData& d, std::size_t layer, FilmKind kind) {
  // Needs a count of at least 1, since the end points are written through `front` and `back` after
  // the loop.
  std::vector<P> out(d.count);
  // The number of intervals between points, held to at least 1 so that a count of 1 does not
  // divide zero by zero. A count of 39 gives 38 intervals, and the last point lands on u = 1.
  const float n = float(std::max<int>(d.count, 2) - 1);
  // The first layer's full measured curve, head then tail, serves as the shape for every layer of
  // a modelled slide stock.
  std::vector<P> slide(PROVIA_HEAD[0].begin(), PROVIA_HEAD[0].end());
  slide.insert(slide.end(), PROVIA_TAIL.begin(), PROVIA_TAIL.end());
  for (std::size_t i = 0; i < d.count; ++i) {
    // Position along the exposure range, 0 at `lo` and 1 at `hi`. The shape s below also runs from
    // 0 to 1, whichever way the density goes.
    const float u = float(i) / n;
    float s;
    if (kind == FilmKind::Slide) {
      // Rescales the measured curve to 0..1 on both axes. Density falls from 3.29 to 0.09, so both
      // differences are negative and s still rises. At u = 3/7 the exposure is -1.5 with density
      // 1.85, which gives s = (1.85 - 3.29) / (0.09 - 3.29) = 0.45.
      const float x0 = slide.front().x, x1 = slide.back().x;
      const float y0 = slide.front().y, y1 = slide.back().y;
      s = (film::curve_at(slide, x0 + (x1 - x0) * u) - y0) / (y1 - y0);
    } else {
      // The bend sits a quarter of the way along the range and k sets how tight it is. `lo` and
      // `hi` are the raw values at u = 0 and u = 1 (arguments -2.5 and 7.5); subtracting and
      // dividing by them makes s start at 0 and end at 1.
      constexpr float k = 10.0f, a = 0.25f;
      const float lo = film::softplus(-k * a), hi = film::softplus(k * (1.0f - a));
      s = (film::softplus(k * (u - a)) - lo) / (hi - lo);
    }
    // Stretches the unit shape over the stock's exposure range and this layer's end densities.
    // With a range of -3.0 to 0.8, u = 0.5 is placed at -1.1. For slides `last` is below `first`,
    // so the same formula makes density fall.
    out[i] = {d.lo + (d.hi - d.lo) * u, d.first[layer] + (d.last[layer] - d.first[layer]) * s};
  }
  // Pins the ends to the table's exact figures, free of rounding. `FilmCurve::dmin` reads one of
  // these two ends as the base density, so a drift here would shift everything measured from it.
  out.front().y = d.first[layer];
  out.back() = {d.hi, d.last[layer]};
  return out;
}

// log10 lux-seconds -> stops.
constexpr float LOG10_2 = 0.30103f;
// Density tables span log exposure -7..2, a step of about 0.0044. Output tables span -6..6 in
// gray-relative units for prints and density 0..4.5 for slides. The ranges are not stored with the
// tables, so whatever reads them must use the same ones.
constexpr std::size_t DENSITY_LEN = 2048, OUTPUT_LEN = 2048;

// A table of n entries read at position f in 0..n-1 (linear, lower index at most n - 2).
float read_at(const std::vector<float>& t, float level) {
  // The table needs at least two entries, as n - 2 is unsigned and would wrap below that. `level`
  // is a fraction of the whole table: with 5 entries, 0.6 gives position 2.4, so entry 2 plus 0.4
  // of the step to entry 3. At level 1 the index stays at n - 2 with a fraction of 1, which reads
  // the last entry without passing the end.
  const std::size_t n = t.size();
  const float f = std::clamp(level, 0.0f, 1.0f) * float(n - 1);
  const std::size_t i = std::min(std::size_t(f), n - 2);
  return t[i] + (t[i + 1] - t[i]) * (f - float(i));
}

// The scene light the standard rendering shows as 0.18.
float grey_scene(const film::StandardRendering& r) {
  // The inverse table is indexed by log2 of shown light, with -20..0 mapped to 0..1, and holds
  // log2 of scene light. For 0.18 the log is -2.474, so the level is 17.526 / 20 = 0.876, and
  // `exp2` brings the entry back to linear light.
  return std::exp2(read_at(r.inverse, (std::log2(0.18f) + 20.0f) / 20.0f));
}

// Takes linear light and gives the encoded value, so the output tables hold display values rather
// than light. Anything outside 0..1 takes the value of the nearer end.
float encode_srgb1(float v) {
  return lut(color::srgb_encode_table(), std::clamp(v, 0.0f, 1.0f));
}

// The print of one layer: paper reflectance through the printer offset that puts middle grey at
// 0.18 between seven stops under grey and the scene's white.
std::vector<float> negative_output(const FilmCurve& c, float dmin, float gamma, float gray,
                                   float xg, float white, float paper_contrast) {
  // Converts a log exposure into density above base, in units of gamma, relative to the stock's
  // gray. The result is 0 at the stock's own gray exposure, so layers with different bases and
  // slopes meet on one scale.
  const auto n = [&](float x) { return (c.at(x) - dmin) / gamma - gray; };
  // The three anchors of the print: black seven stops (2.107 in log10) under grey, grey itself,
  // and the scene's white. With no exposure change `ng` is 0.
  const float ns = n(xg - 7.0f * LOG10_2), ng = n(xg), nw = n(xg + white);
  // R below is an S-shaped paper curve whose density runs from 2.32 down to 0 as u rises. This k
  // makes its steepest slope equal the paper contrast, since that slope is 2.32 * k / 4.
  const float k = 4.0f * paper_contrast / 2.32f;
  // Dividing by k keeps R(0) at 0.18 for every paper contrast: k * (0 - cc) is 0.749, its
  // exponential is 2.115, and 10^(-2.32 / 3.115) = 0.18. Changing 2.32 therefore means deriving
  // this constant again.
  const float cc = -0.7491653f / k;
  const auto R = [&](float u) { return std::pow(10.0f, -2.32f / (1.0f + std::exp(k * (u - cc)))); };
  // An offset is usable when white prints lighter than black. This keeps the division in `t` away
  // from a zero or negative range, which flat ends of the paper curve could cause.
  const auto valid = [&](float x) { return R(nw + x) > R(ns + x); };
  // Where grey lands for printer offset x, on a scale with black at 0 and white at 1. An unusable
  // offset counts as 0, so the search treats it as too dark.
  const auto t = [&](float x) {
    if (!valid(x)) return 0.0f;
    return std::clamp((R(ng + x) - R(ns + x)) / (R(nw + x) - R(ns + x)), 0.0f, 1.0f);
  };
  // A coarse scan of offsets from -4 to 4 in steps of 0.01 comes first, because a bisection alone
  // needs a bracket known to contain the crossing.
  std::array<float, 801> ts;
  // The last grid point is given as 4 outright, so rounding in 0.01 * 800 cannot move the end of
  // the range.
  const auto grid = [](std::size_t i) { return i == 800 ? 4.0f : -4.0f + 0.01f * float(i); };
  for (std::size_t i = 0; i <= 800; ++i) ts[i] = t(grid(i));
  // The scan starts at the first lowest value and goes upward, so the crossing it finds is a
  // rising one. A value of 0.18 or more at an offset below the minimum is passed over.
  const std::size_t m = std::size_t(std::min_element(ts.begin(), ts.end()) - ts.begin());
  std::optional<std::size_t> hit;
  // Stops at the first grid point that reaches 0.18; the point before it is then still under 0.18,
  // which the bisection relies on.
  for (std::size_t i = m; i <= 800 && !hit; ++i)
    if (ts[i] >= 0.18f) hit = i;
  float xs;
  // No offset brings grey up to 0.18, so the print takes the upper end of the range.
  if (!hit) {
    xs = 4.0f;
  } else if (*hit == m) {
    // Even the lowest value is already at or above 0.18. There is no lower neighbour to bracket
    // with, so the minimum itself is the closest choice.
    xs = grid(m);
  } else {
    // Keeps `lo` under the target and `hi` at or over it. Thirty halvings of a 0.01 bracket go
    // well past float precision, so the fixed count settles without a tolerance test.
    float lo = grid(*hit - 1), hi = grid(*hit), mid = (lo + hi) / 2.0f;
    for (int s = 0; s < 30; ++s) {
      mid = (lo + hi) / 2.0f;
      if (!valid(mid) || t(mid) < 0.18f)
        lo = mid;
      else
        hi = mid;
    }
    xs = mid;
  }
  // Reflectances of the black and white anchors at the chosen offset. They become 0 and 1 on the
  // output scale, which puts grey at 0.18 whenever the search found a crossing.
  const float rs = R(ns + xs), rw = R(nw + xs);
  // Above 1 when white prints darker than bare paper, leaving room for a shoulder. With M = 1.3
  // the shoulder's exponent is 2.5, so v = 1.05 becomes 0.8 + 0.2 * (1 - 0.5^2.5) = 0.965. If `rw`
  // equals `rs`, M is not usable, but v is then 0 and the shoulder is skipped.
  const float M = (1.0f - rs) / (rw - rs);  // paper white on this scale
  std::vector<float> out(OUTPUT_LEN);
  for (std::size_t j = 0; j < OUTPUT_LEN; ++j) {
    // The table's axis is the same gray-relative scale that `n` gives, from -6 at the first entry
    // to 6 at the last. The colour path must bring densities to this scale before reading it.
    const float u = -6.0f + 12.0f * float(j) / float(OUTPUT_LEN - 1);
    float v = rw <= rs ? 0.0f : (R(u + xs) - rs) / (rw - rs);
    // The shoulder joins the linear section at slope 1 and tops out at 1 for paper white.
    if (v > 0.8f && M > 1.0f)
      v = 0.8f + 0.2f * (1.0f - std::pow(1.0f - std::min((v - 0.8f) / (M - 0.8f), 1.0f),
                                         (M - 0.8f) / 0.2f));
    // Densities below the black anchor give a negative v, which the encoding clamps to 0.
    out[j] = encode_srgb1(v);
  }
  return out;
}

}  // namespace

// The long side of the frame in micrometres. Divided by the image's long side in pixels it gives
// the film size of one pixel: 36000 over 6000 pixels is 6 micrometres.
float frame_long_side_um(FilmFormat f) {
  switch (f) {
    case FilmFormat::Small:
      return 36000.0f;
    case FilmFormat::Medium:
      return 70000.0f;
    case FilmFormat::Large:
      return 120000.0f;
  }
  // Reached only by a value outside the enumerators, which is treated as the small format.
  return 36000.0f;
}

// The enum value is used directly as the row index, so the table and `Stock` must keep the same
// order. A value past the end gives the last row instead of reading outside the array. The
// reference is to static data and stays valid for the whole run.
const StockData& stock_data(Stock s) {
  return STOCKS[std::min<std::size_t>(std::size_t(s), STOCK_COUNT - 1)];
}

// Density at log exposure x. A non-empty point list wins; an empty one means the formula is in
// use. The formula stays near dmin well below the toe and rises with slope gamma well above it.
// For Portra 400's first layer at its toe, -2.657, the result is 0.221 + 0.5526 / 5.665 * ln 2 =
// 0.289.
float FilmCurve::at(float x) const {
  if (!points.empty()) return film::curve_at(points, x);
  const auto [dmin, gamma, toe, sharpness] = formula;
  return dmin + (gamma / sharpness) * film::softplus(sharpness * (x - toe));
}

// The thinnest density of the curve. Negatives gain density with exposure, so it is the first
// point; slides lose density with exposure, so it is the last. This depends on points being stored
// in rising exposure order.
float FilmCurve::dmin(FilmKind kind) const {
  if (points.empty()) return formula[0];
  return kind == FilmKind::Slide ? points.back().y : points.front().y;
}

// Gives one curve per layer, built anew on each call. Depending on the stock's source, a layer
// gets either formula values or a point list, and the layers of one stock share the same source.
std::array<FilmCurve, 3> stock_curves(Stock s) {
  const StockData& data = stock_data(s);
  std::array<FilmCurve, 3> out;
  for (std::size_t l = 0; l < 3; ++l) {
    switch (data.curves.source) {
      case CurveSource::Formula:
        // Leaves `points` empty, which is how `at` and `dmin` know to use the formula.
        out[l].formula = data.curves.formula[l];
        break;
      case CurveSource::Model:
        out[l].points = model_points(data.curves, l, data.kind);
        break;
      // Measured stocks are matched by name here. Another stock marked `Points` needs its own
      // branch, because with its list left empty `at` would fall through to the formula.
      case CurveSource::Points:
        if (s == Stock::TMax100) out[l].points.assign(TMAX100.begin(), TMAX100.end());
        if (s == Stock::TriX400) out[l].points.assign(TRIX400.begin(), TRIX400.end());
        if (s == Stock::Provia100F) {
          out[l].points.assign(PROVIA_HEAD[l].begin(), PROVIA_HEAD[l].end());
          out[l].points.insert(out[l].points.end(), PROVIA_TAIL.begin(), PROVIA_TAIL.end());
        }
        break;
    }
  }
  return out;
}

// Copies the standard rendering into the form that prepared films hold. The function-local static
// is built on the first call, which the language makes safe between threads, and later calls hand
// out the same object.
std::shared_ptr<const FilmRendering> film_rendering() {
  static const std::shared_ptr<const FilmRendering> shared = [] {
    const auto& s = film::StandardRendering::get();
    auto r = std::make_shared<FilmRendering>();
    r->tone = s.tone, r->slopes = s.slopes, r->inverse = s.inverse;
    // Packs each hue as shift, chroma, lightness, in that order. The target holds 108 floats, so
    // there may be at most 36 hues in the source.
    for (std::size_t i = 0; i < s.rendering.hues.size(); ++i) {
      r->hues[3 * i] = s.rendering.hues[i].shift;
      r->hues[3 * i + 1] = s.rendering.hues[i].chroma;
      r->hues[3 * i + 2] = s.rendering.hues[i].lightness;
    }
    r->chroma_gains = s.rendering.gains;
    r->knee_start = s.rendering.knee[0], r->knee_end = s.rendering.knee[1];
    r->lightness = s.rendering.coupling;
    r->to_lms = s.oklab.to_lms.m, r->from_lms = s.oklab.from_lms.m;
    return std::shared_ptr<const FilmRendering>(std::move(r));
  }();
  return shared;
}

std::shared_ptr<const PreparedFilm> prepare_film(const Film& f, std::uint64_t width,
                                                 std::uint64_t height) {
  // Returns null when there is nothing to render: no stock, an index past the table, or a strength
  // of 0 or less. Writing the test as not greater than 0 also turns away NaN.
  if (!f.stock || *f.stock >= STOCK_COUNT || !(f.strength > 0.0f)) return nullptr;
  const Stock stock = Stock(*f.stock);
  const StockData& data = stock_data(stock);
  const auto curves = stock_curves(stock);
  auto p = std::make_shared<PreparedFilm>();
  p->kind = data.kind;
  if (data.kind == FilmKind::BlackAndWhite) {
    // The chosen filter's row is copied into all three rows of the matrix, so the three layers
    // receive the same exposure and the result stays without colour. A filter index over 4 takes
    // the last row.
    const auto& row = data.filters[std::min<std::size_t>(f.filter, 4)];
    for (std::size_t l = 0; l < 3; ++l)
      std::copy(row.begin(), row.end(), p->sensitivity.begin() + 3 * l);
  } else {
    p->sensitivity = data.sensitivity;
  }
  for (std::size_t l = 0; l < 3; ++l) {
    // Sampled once here so that a pixel needs a table read instead of a curve evaluation.
    p->densities[l].resize(DENSITY_LEN);
    for (std::size_t i = 0; i < DENSITY_LEN; ++i)
      p->densities[l][i] = curves[l].at(-7.0f + 9.0f * float(i) / float(DENSITY_LEN - 1));
    // `gray` must follow `dmin` and `gamma`, as it is the density at the gray exposure, above
    // base, in units of gamma. For Portra 400's first layer it comes to about 1.217.
    // `negative_output` subtracts it to put gray at 0.
    p->dmin[l] = curves[l].dmin(data.kind);
    p->gamma[l] = data.gamma[l];
    p->gray[l] = (curves[l].at(data.gray_log_exposure) - p->dmin[l]) / p->gamma[l];
  }
  // Stops become log10 units, so +1 stop is 0.301. The shift enters the layer offsets for every
  // film, but also the print's grey point for negatives. A negative's print is thus rebalanced to
  // the new exposure, while a slide simply gets lighter or darker.
  const float e = std::clamp(f.exposure, -3.0f, 3.0f) * LOG10_2;
  const auto& rendering = film::StandardRendering::get();
  const float G = grey_scene(rendering);
  if (data.kind == FilmKind::Slide) {
    std::vector<float> out(OUTPUT_LEN);
    for (std::size_t j = 0; j < OUTPUT_LEN; ++j) {
      // A slide is viewed directly, so its output is the transmittance 10^-d: density 1 passes 0.1
      // of the light, and the last entry, 4.5, about 0.00003. One table serves all three layers.
      const float d = 4.5f * float(j) / float(OUTPUT_LEN - 1);
      out[j] = encode_srgb1(std::clamp(std::pow(10.0f, -d), 0.0f, 1.0f));
    }
    p->outputs = {out, out, out};
  } else {
    // The scene's white over middle grey, in log10, as the standard rendering shows it.
    const float r = film::curve_at(film::BASE_CURVE, film::GREY_STOPS);
    // The shown white is capped at 1, the top of the inverse table's range, so the level below
    // stays within the table.
    const float shown = std::min(std::exp2(std::min(r, film::GREY_STOPS)) * 0.18f, 1.0f);
    const float level = std::clamp((std::log2(shown) + 20.0f) / 20.0f, 0.0f, 1.0f);
    // The inverse table gives the scene light behind that shown white, and dividing by G makes it
    // a distance above grey. `negative_output` adds it to the grey exposure to find the white
    // anchor.
    const float white = std::log10(std::exp2(read_at(rendering.inverse, level)) / G);
    const float xg = data.gray_log_exposure + e;
    for (std::size_t l = 0; l < 3; ++l)
      p->outputs[l] = negative_output(curves[l], p->dmin[l], p->gamma[l], p->gray[l], xg, white,
                                      data.paper_contrast);
  }
  // Scales scene light so that what the standard rendering shows as middle grey enters the film as
  // 0.18.
  p->exposure_scale = 0.18f / G;
  const float s = data.interimage_s, t = data.interimage_t;
  // Each row sums to 1, so equal values in the three layers pass unchanged and only differences
  // between layers grow. With s = 0.24 and t = 0.07 the middle row is -0.19, 1.31, -0.12.
  p->interlayer = {1 + s, -s / 2, -s / 2, -s / 2 - t, 1 + s + t, -s / 2, -s / 2, -s / 2, 1 + s};
  p->gray_log_exposure = data.gray_log_exposure;
  for (std::size_t l = 0; l < 3; ++l) p->offsets[l] = data.offsets[l] + e;
  // Moves only the first and third layers, against the second. The shifts are nonzero for
  // CineStill 800T and Vision3 200T, so the switch has no effect on the other stocks.
  if (f.daylight) p->offsets[0] += data.daylight[0], p->offsets[2] += data.daylight[1];
  // Micrometres of film per pixel. The long side is held to at least 1 so that an empty image does
  // not divide by zero, and a format above 2 counts as 2.
  const float um = frame_long_side_um(FilmFormat(std::min<std::uint8_t>(f.format, 2))) /
                   float(std::max<std::uint64_t>(std::max(width, height), 1));
  // Grain weakens as a pixel covers more film, but only once the pixel is larger than a grain
  // cell; below that size it holds steady. Portra 400 at full grain gives 0.009 * 48 / 7 = 0.062
  // at 6 micrometres per pixel and 0.036 at 12.
  const float base = std::clamp(f.grain, 0.0f, 2.0f) * data.granularity / 1000.0f * 48.0f /
                     std::max(um, data.grain_cell_um);
  const float halation = std::clamp(f.halation, 0.0f, 2.0f);
  for (std::size_t l = 0; l < 3; ++l) {
    p->grain_sigma[l] = base * data.grain_weights[l];
    // Reaches are divided by `um` to become pixels, so 3.9 micrometres at 6 per pixel is 0.65.
    // Adjacency and halation amounts are strengths, not lengths, and must not be scaled this way.
    p->spread[l] = data.spread_um[l] / um;
    p->adjacency[l] = data.adjacency[l];
    p->adjacency_reach[l] = data.adjacency_reach_um[l] / um;
    p->halation[l] = halation * data.halation[l];
  }
  p->grain_cell = data.grain_cell_um / um;
  p->grain_shared = data.grain_shared;
  p->halo_near = 150.0f / um;
  p->halo_wide = 500.0f / um;
  // This radius follows the image alone, not the film frame: 0.4% of the long side, at least 2
  // pixels. At 6000 pixels it is 24.
  const float r = std::max(std::round(float(std::max(width, height)) * 0.004f), 2.0f);
  // The standard deviation of a box blur of radius r, which is 2r + 1 pixels wide. Radius 24 gives
  // sqrt(200), about 14.1.
  p->area_sigma = std::sqrt(r * (r + 1.0f) / 3.0f);
  p->area_eps = 0.1f;
  // `shown` and `scene` convert between the same two spaces in opposite directions, so they must
  // be changed as a pair.
  p->shown = color::space_matrix(color::WorkingSpace::Srgb, color::WorkingSpace::ProPhoto).m;
  p->scene = color::space_matrix(color::WorkingSpace::ProPhoto, color::WorkingSpace::Srgb).m;
  // Only the upper limit is needed here, since a strength of 0 or less has already returned null.
  p->strength = std::min(f.strength, 1.0f);
  p->rendering = film_rendering();
  return p;
}

}  // namespace adjust
