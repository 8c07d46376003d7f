#include "waterfall.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include "kiss_fftr.h"
#include "output_file.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace bft8_cli {

namespace {

constexpr int rate = 12000;
constexpr double low_hz = 100.0;
constexpr double high_hz = 3100.0;
constexpr int plot_width = 1000;  // 3 Hz per pixel
constexpr int slot_rows = 600;    // rows of one slot: 25 ms per row for FT8, 12.5 ms for FT4
// A longer recording gets more rows, up to this many (about 8 FT8 slots at full resolution; an hour
// still shows every transmission, 12.6 s, as a box some 17 rows high).
constexpr int most_rows = 4800;
constexpr int margin_left = 58;
constexpr double least_tick_rows = 40;  // time labels closer than this would run into each other
constexpr int margin_right = 18;
constexpr int margin_top = 58;
constexpr int margin_bottom = 30;
constexpr double pi = 3.14159265358979323846;

// Viridis, sampled at nine evenly spaced points and interpolated linearly between them.
constexpr unsigned char viridis[9][3] = {
        {68, 1, 84},    {71, 44, 122}, {59, 81, 139},  {44, 113, 142}, {33, 144, 141},
        {39, 173, 129}, {92, 200, 99}, {170, 220, 50}, {253, 231, 37},
};

// Maps 0..1 to an opaque pixel, clamping what lies outside. For 0.3, pos is 2.4, so the colour
// lies 0.4 of the way from entry 2 to entry 3 and red is 59 - 0.4 * 15 = 53.
uint32_t colour_at(double v) {
    if (!(v > 0.0)) v = 0.0;  // also catches NaN
    if (v > 1.0) v = 1.0;
    double pos = v * 8.0;
    // The cap at 7 keeps i + 1 inside the table: 1.0 gives i = 7 and f = 1, which is exactly the
    // last entry.
    int i = std::min(7, static_cast<int>(pos));
    double f = pos - i;
    uint32_t rgb[3];
    for (int c = 0; c < 3; ++c)
        rgb[c] = static_cast<uint32_t>(std::lround(viridis[i][c] + f * (viridis[i + 1][c] - viridis[i][c])));
    return 0xFF000000u | (rgb[0] << 16) | (rgb[1] << 8) | rgb[2];
}

// Frees the transform on every way out of compute_levels. A copy would free it twice.
struct FftrPlan {
    kiss_fftr_cfg cfg = nullptr;
    ~FftrPlan() { kiss_fftr_free(cfg); }
};

// Level in dB of every pixel: rows are evenly spaced windows of two symbol periods (so FT8's 6.25 Hz
// and FT4's 20.8 Hz tones are resolved), columns are interpolated between transform bins.
bool compute_levels(const std::vector<float>& samples, bool ft4, double seconds, int rows, std::vector<float>& levels,
                    std::string& error) {
    const int nfft = ft4 ? 1152 : 3840;
    FftrPlan plan;
    plan.cfg = kiss_fftr_alloc(nfft, 0, nullptr, nullptr);
    if (!plan.cfg) {
        error = "cannot set up the transform";
        return false;
    }
    std::vector<float> window(nfft), frame(nfft);
    for (int i = 0; i < nfft; ++i) window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * pi * i / nfft));
    std::vector<kiss_fft_cpx> spectrum(nfft / 2 + 1);
    std::vector<double> bin_db(nfft / 2 + 1);
    levels.assign(static_cast<size_t>(plot_width) * rows, 0.0f);
    const long count = static_cast<long>(samples.size());
    for (int row = 0; row < rows; ++row) {
        long centre = std::lround((row + 0.5) * seconds / rows * rate);
        long first = centre - nfft / 2;
        for (int i = 0; i < nfft; ++i) {
            long j = first + i;
            frame[i] = (j >= 0 && j < count) ? samples[static_cast<size_t>(j)] * window[i] : 0.0f;
        }
        kiss_fftr(plan.cfg, frame.data(), spectrum.data());
        for (int k = 0; k <= nfft / 2; ++k) {
            double p = static_cast<double>(spectrum[k].r) * spectrum[k].r +
                       static_cast<double>(spectrum[k].i) * spectrum[k].i;
            bin_db[k] = 10.0 * std::log10(p + 1e-20);
        }
        for (int x = 0; x < plot_width; ++x) {
            double f = low_hz + (high_hz - low_hz) * (x + 0.5) / plot_width;
            double b = f * nfft / rate;
            int k = static_cast<int>(b);
            double w = b - k;
            levels[static_cast<size_t>(row) * plot_width + x] =
                    static_cast<float>((1.0 - w) * bin_db[k] + w * bin_db[std::min(k + 1, nfft / 2)]);
        }
    }
    return true;
}

// Noise floor: the median pixel level, which signals covering a small part of the band leave alone.
double median_level(std::vector<float> levels) {
    // levels is this function's own copy, so the reordering below does not disturb the picture. It
    // must not be empty; for an even count the upper of the two middle values is used.
    auto mid = levels.begin() + static_cast<long>(levels.size() / 2);
    std::nth_element(levels.begin(), mid, levels.end());
    return *mid;
}

void paint_levels(cairo_surface_t* surface, const std::vector<float>& levels, int rows) {
    // From just below the noise floor to 30 dB above it: weak signals show, strong ones saturate.
    // A recording with almost no noise would show its quantisation and the window's sidelobes, so
    // the floor is never taken lower than 50 dB below the strongest pixel.
    double top = *std::max_element(levels.begin(), levels.end());
    double lo = std::max(median_level(levels) - 3.0, top - 50.0), span = 30.0;
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    for (int row = 0; row < rows; ++row) {
        auto* line = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(margin_top + row) * stride) + margin_left;
        for (int x = 0; x < plot_width; ++x)
            line[x] = colour_at((levels[static_cast<size_t>(row) * plot_width + x] - lo) / span);
    }
    cairo_surface_mark_dirty(surface);
}

double x_of(double hz) { return margin_left + (hz - low_hz) / (high_hz - low_hz) * plot_width; }
// The plotted span: its length and the rows it takes.
struct Span {
    double seconds;
    int rows;
    double slot;  // s of one slot
};

double y_of(double seconds, const Span& span) { return margin_top + seconds / span.seconds * span.rows; }

void centred_text(cairo_t* cr, double x, double y, const char* text) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, text, &e);
    // The bearing is where the ink starts relative to the pen, so taking it off centres the
    // visible text.
    cairo_move_to(cr, x - e.width / 2 - e.x_bearing, y);
    cairo_show_text(cr, text);
}

void draw_axes(cairo_t* cr, const Span& span, bool ft4) {
    cairo_set_source_rgb(cr, 0.9, 0.9, 0.9);
    cairo_set_line_width(cr, 1.0);
    cairo_set_font_size(cr, 11);
    char label[32];
    for (int hz = 500; hz <= 3000; hz += 500) {
        double x = std::floor(x_of(hz)) + 0.5;
        cairo_move_to(cr, x, margin_top - 6);
        cairo_line_to(cr, x, margin_top);
        std::snprintf(label, sizeof label, "%d", hz);
        centred_text(cr, x, margin_top - 10, label);
    }
    cairo_move_to(cr, margin_left + plot_width - 12, margin_top - 24);
    cairo_show_text(cr, "Hz");
    // One slot is marked in its seconds; a longer span at each slot boundary, with a line across.
    const bool one_slot = span.seconds <= span.slot + 1e-9;
    const double rows_per_slot = span.rows * span.slot / span.seconds;
    const double step = one_slot ? (ft4 ? 0.5 : 1.0) : span.slot * std::ceil(least_tick_rows / rows_per_slot);
    for (double t = 0.0; t <= span.seconds + 1e-9; t += step) {
        double y = std::floor(y_of(t, span)) + 0.5;
        if (!one_slot && t > 0.0) {
            cairo_move_to(cr, margin_left, y);
            cairo_line_to(cr, margin_left + plot_width, y);
        }
        cairo_move_to(cr, margin_left - 6, y);
        cairo_line_to(cr, margin_left, y);
        std::snprintf(label, sizeof label, ft4 && (one_slot || std::fmod(t, 1.0) != 0.0) ? "%.1f" : "%.0f", t);
        cairo_text_extents_t e;
        cairo_text_extents(cr, label, &e);
        cairo_move_to(cr, margin_left - 9 - e.width - e.x_bearing, y + e.height / 2);
        cairo_show_text(cr, label);
    }
    cairo_stroke(cr);
    cairo_move_to(cr, 8, margin_top - 10);
    cairo_show_text(cr, "s");
    cairo_rectangle(cr, margin_left - 0.5, margin_top - 0.5, plot_width + 1, span.rows + 1);
    cairo_stroke(cr);
}

void set_mark_colour(cairo_t* cr, bool highlight) {
    if (highlight)
        cairo_set_source_rgb(cr, 1.0, 0.45, 0.2);
    else
        cairo_set_source_rgb(cr, 1.0, 1.0, 1.0);
}

void draw_mark(cairo_t* cr, const WaterfallMark& m, bool ft4, const Span& span) {
    const double width_hz = ft4 ? 4 * 12000.0 / 576 : 8 * 6.25;
    const double length = ft4 ? 105 * 0.048 : 79 * 0.16;
    double x0 = x_of(m.frequency), x1 = x_of(m.frequency + width_hz);
    double y0 = y_of(m.start_seconds, span), y1 = y_of(m.start_seconds + length, span);
    // Keep the box inside the plot; a decode near the edges is still drawn.
    x0 = std::max<double>(x0, margin_left);
    x1 = std::min<double>(x1, margin_left + plot_width);
    y0 = std::max<double>(y0, margin_top);
    y1 = std::min<double>(y1, margin_top + span.rows);
    if (!(x1 > x0) || !(y1 > y0)) return;
    set_mark_colour(cr, m.highlight);
    cairo_set_line_width(cr, 1.5);
    cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
    cairo_stroke(cr);
    // The label runs down the right-hand side of the box, on a dark band so it reads on any colour.
    cairo_set_font_size(cr, 11);
    cairo_text_extents_t e;
    cairo_text_extents(cr, m.label.c_str(), &e);
    cairo_save(cr);
    cairo_translate(cr, x1 + 2, y0 + 3);
    cairo_rotate(cr, pi / 2);
    cairo_set_source_rgba(cr, 0.0, 0.0, 0.0, 0.6);
    cairo_rectangle(cr, -2, -14, e.x_advance + 4, 15);
    cairo_fill(cr);
    set_mark_colour(cr, m.highlight);
    cairo_move_to(cr, 0, -3);
    cairo_show_text(cr, m.label.c_str());
    cairo_restore(cr);
}

void draw_titles(cairo_t* cr, const WaterfallPicture& picture, int height) {
    cairo_set_source_rgb(cr, 1.0, 1.0, 1.0);
    cairo_set_font_size(cr, 14);
    cairo_move_to(cr, margin_left, 20);
    cairo_show_text(cr, picture.title.c_str());
    cairo_set_font_size(cr, 11);
    double y = height - 10;
    cairo_move_to(cr, margin_left, y);
    cairo_show_text(cr, "white: decoded");
    if (!picture.highlight_legend.empty()) {
        set_mark_colour(cr, true);
        cairo_move_to(cr, margin_left + 110, y);
        cairo_show_text(cr, picture.highlight_legend.c_str());
    }
}

// The PNG is made in memory and written whole, so a failing disk or pipe is seen and reported.
cairo_status_t append_png(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::vector<unsigned char>*>(closure)->insert(static_cast<std::vector<unsigned char>*>(closure)->end(),
                                                              data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

bool render_waterfall_png(const std::vector<float>& samples_12k, const WaterfallPicture& picture,
                          const std::vector<WaterfallMark>& marks, std::vector<unsigned char>& png,
                          std::string& error) {
    Span span;
    span.slot = picture.ft4 ? 7.5 : 15.0;
    span.seconds = std::max(span.slot, picture.seconds);
    span.rows = std::min(most_rows, static_cast<int>(std::lround(span.seconds / span.slot * slot_rows)));
    std::vector<float> levels;
    if (!compute_levels(samples_12k, picture.ft4, span.seconds, span.rows, levels, error)) return false;
    const int width = margin_left + plot_width + margin_right;
    const int height = margin_top + span.rows + margin_bottom;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        error = "cannot make the picture";
        return false;
    }
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0.12, 0.12, 0.14);
    cairo_paint(cr);
    cairo_surface_flush(surface);
    paint_levels(surface, levels, span.rows);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    draw_axes(cr, span, picture.ft4);
    for (const auto& m : marks) draw_mark(cr, m, picture.ft4, span);
    draw_titles(cr, picture, height);
    cairo_destroy(cr);
    png.clear();
    const cairo_status_t status = cairo_surface_write_to_png_stream(surface, append_png, &png);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        error = cairo_status_to_string(status);
        return false;
    }
    return true;
}

bool render_waterfall(const std::vector<float>& samples_12k, const WaterfallPicture& picture,
                      const std::vector<WaterfallMark>& marks, const std::string& png_path, std::string& error) {
    std::vector<unsigned char> png;
    const bool drawn = render_waterfall_png(samples_12k, picture, marks, png, error);
    // Drops cairo's and fontconfig's font caches, which would otherwise live until exit and read as
    // leaks to a memory checker; both set themselves up again if another picture follows.
    cairo_debug_reset_static_data();
    FcFini();
    return drawn && write_whole_file(png_path, png.data(), png.size(), error);
}

}  // namespace bft8_cli
