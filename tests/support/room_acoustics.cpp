/*
 * Reduces a dry click and a reverb's answer to it to a set of room figures. measureRoom first
 * finds where each signal starts, and the later measures are placed relative to the wet onset:
 * stereo correlation, spectral peaks, decay times and echo density. The helpers keep no state
 * between calls; they filter, transform or average the samples they are given. Signals that differ
 * in length, are silent or end too soon after the onset throw std::invalid_argument. clickFont
 * supplies the sound bank for rendering the click.
 */
#include "room_acoustics.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <numeric>
#include <stdexcept>

namespace testsupport {

namespace {

using Complex = std::complex<double>;

// A discrete Fourier transform of any length, split by its smallest prime factor at each step
// (the one-second windows here are 44 100 = 2²·3²·5²·7² samples long).
std::vector<Complex> fourier(const std::vector<Complex>& x) {
    const std::size_t n = x.size();
    if (n <= 1) {
        return x;
    }
    // The search can stop at the square root: if nothing up to there divides n, n is prime. For n
    // = 12 it finds p = 2 and leaves two interleaved parts of 6.
    std::size_t p = 2;
    while (p * p <= n && n % p != 0) {
        ++p;
    }
    if (n % p != 0) {
        p = n;  // prime: transformed directly below
    }
    // For a prime n, m is 1, each part is a single sample, and the loop below becomes the plain
    // sum over all samples.
    const std::size_t m = n / p;
    std::vector<std::vector<Complex>> parts(p);
    for (std::size_t r = 0; r < p; ++r) {
        std::vector<Complex> part(m);
        for (std::size_t i = 0; i < m; ++i) {
            part[i] = x[i * p + r];
        }
        parts[r] = m > 1 ? fourier(part) : part;
    }
    std::vector<Complex> out(n);
    const double step = -2.0 * std::numbers::pi / static_cast<double>(n);
    for (std::size_t k = 0; k < n; ++k) {
        Complex sum = 0.0;
        for (std::size_t r = 0; r < p; ++r) {
            // A part's transform repeats every m bins, hence k % m. Reducing r * k modulo n keeps
            // the angle within one turn, where the sine and cosine lose less precision.
            sum += parts[r][k % m] * std::polar(1.0, step * static_cast<double>((r * k) % n));
        }
        out[k] = sum;
    }
    return out;
}

// One second-order section (the cookbook's low- and high-pass forms), run in place.
void biquad(std::vector<double>& x, double hz, double q, bool highPass, double sampleRateHz) {
    const double w = 2.0 * std::numbers::pi * hz / sampleRateHz;
    const double alpha = std::sin(w) / (2.0 * q);
    const double c = std::cos(w);
    // All coefficients are divided by a0, so the recursion below needs no division; b0 also serves
    // as the weight of x2, since both forms have a symmetric numerator.
    const double a0 = 1.0 + alpha;
    const double b1 = (highPass ? -(1.0 + c) : 1.0 - c) / a0;
    const double b0 = (highPass ? (1.0 + c) / 2.0 : (1.0 - c) / 2.0) / a0;
    const double a1 = -2.0 * c / a0;
    const double a2 = (1.0 - alpha) / a0;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    for (double& v : x) {
        const double y = b0 * v + b1 * x1 + b0 * x2 - a1 * y1 - a2 * y2;
        // The input must be saved in x1 before `v` is overwritten with the output, as the filter
        // runs in place.
        x2 = x1;
        x1 = v;
        y2 = y1;
        y1 = y;
        v = y;
    }
}

// The octave band around `centreHz`: fourth-order Butterworth high- and low-pass sections at
// the band's edges.
std::vector<double> octaveBand(std::span<const float> x, double centreHz, double sampleRateHz) {
    std::vector<double> y(x.begin(), x.end());
    // These two Q values make a pair of second-order sections into one fourth-order Butterworth
    // filter, 3 dB down at its edge. A 1000 Hz band runs from about 707 to 1414 Hz. The upper edge
    // has to stay below half the sample rate, which for the 8 kHz band means a rate above about
    // 22.6 kHz.
    for (const double q : {0.5412, 1.3066}) {
        biquad(y, centreHz / std::numbers::sqrt2, q, true, sampleRateHz);
        biquad(y, centreHz * std::numbers::sqrt2, q, false, sampleRateHz);
    }
    return y;
}

// Reverberation time from the -5 to -25 dB span of the backward-integrated energy of both
// sides' octave band (a least-squares line through that span, extended to 60 dB).
double rt60Seconds(std::span<const float> left, std::span<const float> right, double centreHz,
                   double sampleRateHz) {
    const std::vector<double> l = octaveBand(left, centreHz, sampleRateHz);
    const std::vector<double> r = octaveBand(right, centreHz, sampleRateHz);
    std::vector<double> decay(l.size());
    double remaining = 0.0;
    // Summing from the end makes decay[i] the energy still to come at i, a curve that never rises,
    // unlike the raw samples. `r` is read with the indices of `l`, so both sides must have the
    // same length.
    for (std::size_t i = l.size(); i-- > 0;) {
        remaining += l[i] * l[i] + r[i] * r[i];
        decay[i] = remaining;
    }
    // Silence has no decay to fit and would divide by zero below.
    if (decay.empty() || decay[0] <= 0.0) {
        return 0.0;
    }
    double count = 0, sumT = 0, sumDb = 0, sumTT = 0, sumTDb = 0;
    bool reached = false;
    for (std::size_t i = 0; i < decay.size(); ++i) {
        const double db = 10.0 * std::log10(decay[i] / decay[0]);
        // Since the curve never rises, the first point at -25 dB ends the span for good.
        if (db <= -25.0) {
            reached = true;
            break;
        }
        if (db <= -5.0) {
            const double t = static_cast<double>(i) / sampleRateHz;
            count += 1;
            sumT += t;
            sumDb += db;
            sumTT += t * t;
            sumTDb += t * db;
        }
    }
    // Infinity marks a decay that cannot be fitted: it never fell 25 dB, or fewer than two points
    // lie in the span.
    if (!reached || count < 2) {
        return std::numeric_limits<double>::infinity();
    }
    // The slope is negative for a falling curve: -30 dB/s gives 2 s.
    const double slope = (count * sumTDb - sumT * sumDb) / (count * sumTT - sumT * sumT);  // dB/s
    return -60.0 / slope;
}

// Normalised echo density (Abel and Huang, AES 121st convention, 2006) in the window `hann`
// (its weights) centred at `centre`.
double echoDensity(std::span<const float> x, std::size_t centre, std::span<const double> hann) {
    const std::size_t half = hann.size() / 2;
    // The window has to lie wholly inside `x`. `centre < half` is tested first because the
    // unsigned subtraction after it would wrap.
    if (centre < half || centre - half + hann.size() > x.size()) {
        return 0.0;
    }
    const std::span<const float> seen = x.subspan(centre - half, hann.size());
    double weights = 0, power = 0;
    for (std::size_t j = 0; j < hann.size(); ++j) {
        weights += hann[j];
        power += hann[j] * static_cast<double>(seen[j]) * static_cast<double>(seen[j]);
    }
    if (power <= 0.0) {
        return 0.0;
    }
    // The weighted root mean square stands for the standard deviation, taking the mean as zero.
    const double sigma = std::sqrt(power / weights);
    double outside = 0;
    for (std::size_t j = 0; j < hann.size(); ++j) {
        outside += std::abs(static_cast<double>(seen[j])) > sigma ? hann[j] : 0.0;
    }
    // erfc(1/√2) is about 0.317, the share of Gaussian samples beyond one standard deviation. A
    // share of 0.317 therefore gives 1, and a few isolated echoes in near silence give a figure
    // close to 0.
    return outside / weights / std::erfc(1.0 / std::numbers::sqrt2);
}

double msFromFrames(std::size_t frames, double sampleRateHz) {
    return 1000.0 * static_cast<double>(frames) / sampleRateHz;
}

}  // namespace

RoomFigures measureRoom(std::span<const float> dryLeft, std::span<const float> dryRight,
                        std::span<const float> wetLeft, std::span<const float> wetRight,
                        double sampleRateHz) {
    const std::size_t frames = wetLeft.size();
    if (dryLeft.size() != frames || dryRight.size() != frames || wetRight.size() != frames) {
        throw std::invalid_argument("measureRoom: the four signals differ in length");
    }
    RoomFigures figures;
    double dryPeak = 0, wetPeak = 0, dryEnergy = 0, wetEnergy = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        dryPeak = std::max({dryPeak, std::abs(double{dryLeft[i]}), std::abs(double{dryRight[i]})});
        wetPeak = std::max({wetPeak, std::abs(double{wetLeft[i]}), std::abs(double{wetRight[i]})});
        dryEnergy += double{dryLeft[i]} * dryLeft[i] + double{dryRight[i]} * dryRight[i];
        wetEnergy += double{wetLeft[i]} * wetLeft[i] + double{wetRight[i]} * wetRight[i];
    }
    // With both peaks above zero, the two onset searches below are bound to stop at the peak or
    // before it, which is why they carry no bounds check.
    if (dryPeak <= 0.0 || wetPeak <= 0.0) {
        throw std::invalid_argument("measureRoom: no click or no reverb");
    }
    std::size_t dryOnset = 0;
    while (std::max(std::abs(dryLeft[dryOnset]), std::abs(dryRight[dryOnset])) < 1e-3 * dryPeak) {
        ++dryOnset;
    }
    std::size_t wetOnset = 0;
    while (std::max(std::abs(wetLeft[wetOnset]), std::abs(wetRight[wetOnset])) < 0.01 * wetPeak) {
        ++wetOnset;
    }
    // The inner minimum keeps the unsigned difference from wrapping when the wet signal starts
    // first; the predelay is then 0. Onsets at 900 and 459 frames give 441 frames, 10 ms at 44.1
    // kHz.
    figures.predelayMs = msFromFrames(wetOnset - std::min(wetOnset, dryOnset), sampleRateHz);
    figures.wetLevelDb = 10.0 * std::log10(wetEnergy / dryEnergy);

    // The second from 0.2 s after the wet onset.
    const auto second = static_cast<std::size_t>(std::lround(sampleRateHz));
    // At 44.1 kHz the measured second starts 8820 frames after the onset, so at least 52 920
    // frames have to follow the onset.
    const std::size_t from = wetOnset + static_cast<std::size_t>(std::lround(0.2 * sampleRateHz));
    if (from + second > frames) {
        throw std::invalid_argument("measureRoom: the render ends too soon after the wet onset");
    }
    double ll = 0, rr = 0, lr = 0;
    std::vector<Complex> sum(second);
    for (std::size_t i = 0; i < second; ++i) {
        const double l = wetLeft[from + i];
        const double r = wetRight[from + i];
        // These sums use the samples as they are; only the signal for the spectrum is windowed.
        ll += l * l;
        rr += r * r;
        lr += l * r;
        // A Hann window, so that the window's own leakage does not fill the gaps between peaks.
        const double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                                 static_cast<double>(second));
        sum[i] = (l + r) * hann;
    }
    figures.correlation = lr / std::sqrt(ll * rr);
    // Mean energy of the two sides over the energy of their average. Equal sides give 0 dB,
    // uncorrelated sides of equal energy about 3 dB, and the loss grows without bound as the sides
    // approach opposite phase.
    figures.monoLossDb = 10.0 * std::log10((ll + rr) / 2.0 / ((ll + rr + 2.0 * lr) / 4.0));

    // 1 is the highest value a correlation can take, so the first lower band replaces it.
    figures.lowestOctaveCorrelation = 1.0;
    for (const double centreHz : {125.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0}) {
        // Filtered from the onset, so that the filters have settled by the second measured.
        const std::vector<double> l = octaveBand(wetLeft.subspan(wetOnset), centreHz, sampleRateHz);
        const std::vector<double> r =
            octaveBand(wetRight.subspan(wetOnset), centreHz, sampleRateHz);
        // The filtered signals start at the wet onset, so the measured second begins at this index
        // in them rather than at `from`.
        const std::size_t skip = from - wetOnset;
        double bandLl = 0, bandRr = 0, bandLr = 0;
        for (std::size_t i = skip; i < skip + second; ++i) {
            bandLl += l[i] * l[i];
            bandRr += r[i] * r[i];
            bandLr += l[i] * r[i];
        }
        figures.lowestOctaveCorrelation =
            std::min(figures.lowestOctaveCorrelation, bandLr / std::sqrt(bandLl * bandRr));
    }

    const std::vector<Complex> spectrum = fourier(sum);
    const double binHz = sampleRateHz / static_cast<double>(second);
    constexpr std::size_t kAround = 50;  // bins each side: 101 with the peak's own
    std::vector<double> power(second / 2);
    for (std::size_t k = 0; k < power.size(); ++k) {
        power[k] = std::norm(spectrum[k]);
    }
    const auto lowest = static_cast<std::size_t>(std::ceil(200.0 / binHz));
    const auto highest = static_cast<std::size_t>(std::floor(5000.0 / binHz));
    std::vector<double> around(2 * kAround + 1);
    // Starting no lower than kAround keeps k - kAround from wrapping, and the second condition
    // keeps the upper neighbours inside `power`.
    for (std::size_t k = std::max(lowest, kAround); k <= highest && k + kAround < power.size();
         ++k) {
        // Strict on the left but not on the right, so a peak of two equal bins counts once, at its
        // first bin.
        if (!(power[k] > power[k - 1] && power[k] >= power[k + 1])) {
            continue;
        }
        // The neighbours are copied because nth_element reorders what it works on, and `power`
        // must stay in order for the next bin.
        std::copy_n(power.begin() + static_cast<std::ptrdiff_t>(k - kAround), around.size(),
                    around.begin());
        std::nth_element(around.begin(), around.begin() + kAround, around.end());
        // The element at index 50 of 101 is the median, and 10^1.2, about 15.8, is 12 dB as a
        // power ratio.
        if (power[k] > around[kAround] * std::pow(10.0, 1.2)) {
            ++figures.spectralPeaks;
        }
    }

    const std::span<const float> tailLeft = wetLeft.subspan(wetOnset);
    const std::span<const float> tailRight = wetRight.subspan(wetOnset);
    figures.rt60At1kHzS = rt60Seconds(tailLeft, tailRight, 1000.0, sampleRateHz);
    figures.rt60At4kHzS = rt60Seconds(tailLeft, tailRight, 4000.0, sampleRateHz);
    figures.rt60At8kHzS = rt60Seconds(tailLeft, tailRight, 8000.0, sampleRateHz);

    // The density of 20 ms windows centred every 0.5 ms from the onset to 0.5 s after it.
    const auto window = static_cast<std::size_t>(std::lround(0.02 * sampleRateHz));
    // At 44.1 kHz the hop is 22 frames. At least one frame is kept, since a hop of 0 would put
    // every window at the onset.
    const auto hop = static_cast<std::size_t>(std::max(1L, std::lround(0.0005 * sampleRateHz)));
    constexpr std::size_t kCentres = 1000;    // 0.5 s
    constexpr std::size_t kNext = 40;         // 20 ms
    constexpr std::size_t kSettled = 60;      // 30 ms
    constexpr std::size_t kSettledEnd = 600;  // 300 ms
    // Starting from 0 and infinity lets the maximum and minimum below pick the later and the lower
    // of the two sides.
    figures.echoDensityFullMs = 0.0;
    figures.echoDensityAfter30Ms = std::numeric_limits<double>::infinity();
    std::vector<double> hann(window);
    for (std::size_t j = 0; j < window; ++j) {
        hann[j] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (static_cast<double>(j) + 0.5) /
                                       static_cast<double>(window));
    }
    for (const std::span<const float> side : {wetLeft, wetRight}) {
        std::vector<double> density(kCentres);
        for (std::size_t c = 0; c < kCentres; ++c) {
            // The whole side is passed, not the part from the onset, so that the first windows can
            // reach back before it. Where fewer than half a window of frames precede the centre,
            // the density counts as 0.
            density[c] = echoDensity(side, wetOnset + c * hop, hann);
        }
        // Full from the first window from which the next 20 ms of windows average 0.95: a
        // single window's figure wanders by about 0.06 even in Gaussian noise.
        std::size_t full = 0;
        // `next` holds the sum of the kNext densities starting at `full`; each step adds the one
        // that enters and drops the one that leaves. If the average never gets there, `full` stops
        // at 960, so a result of about 479 ms at 44.1 kHz can mean the tail never became dense.
        double next = std::accumulate(density.begin(), density.begin() + kNext, 0.0);
        while (full + kNext < kCentres && next < 0.95 * static_cast<double>(kNext)) {
            next += density[full + kNext] - density[full];
            ++full;
        }
        figures.echoDensityFullMs =
            std::max(figures.echoDensityFullMs, msFromFrames(full * hop, sampleRateHz));
        const double mean =
            std::accumulate(density.begin() + kSettled, density.begin() + kSettledEnd, 0.0) /
            static_cast<double>(kSettledEnd - kSettled);
        figures.echoDensityAfter30Ms = std::min(figures.echoDensityAfter30Ms, mean);
    }
    return figures;
}

// Samples, instruments and presets are added in that order because each call returns the index
// that the next one links to.
testsupport::SoundFontBuilder clickFont() {
    testsupport::SoundFontBuilder builder;
    testsupport::SampleSpec click;
    click.name = "click";
    click.frames.assign(8, 32767);
    testsupport::ZoneSpec zone;
    zone.link = builder.addSample(click);
    const int instrument = builder.addInstrument({"click", {zone}});
    builder.addPreset({"click", 0, 0, {{{}, {}, instrument}}});
    return builder;
}

}  // namespace testsupport
