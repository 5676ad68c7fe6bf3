// Times as dates (see dates.h).
#include "dates.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <vector>

#include "status.h"

namespace hdfutil {

namespace {

// The leap seconds UTC has taken since TAI93's epoch: the first day (as
// seconds since 1970, UTC) on which TAI - UTC became `offset`. From the
// IERS's list of leap seconds (Bulletin C; leap-seconds.list, which also
// gives 27 s at 1993-01-01 and no leap second announced after 2017).
struct leap {
    std::int64_t from;
    int offset;
};
// Rows must stay in ascending order with offsets rising by one: date_text lets the last row passed
// set the offset, and takes offset - 1 as the count in force just before a row's day.
constexpr leap leap_seconds[] = {
    {741484800, 28},  // 1993-07-01
    {773020800, 29},  // 1994-07-01
    {820454400, 30},  // 1996-01-01
    {867715200, 31},  // 1997-07-01
    {915148800, 32},  // 1999-01-01
    {1136073600, 33}, // 2006-01-01
    {1230768000, 34}, // 2009-01-01
    {1341100800, 35}, // 2012-07-01
    {1435708800, 36}, // 2015-07-01
    {1483228800, 37}, // 2017-01-01
};
constexpr std::int64_t tai93_epoch = 725846400; // 1993-01-01T00:00:00Z
constexpr int tai93_offset = 27;                 // TAI - UTC then

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's
// days_from_civil), and back.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d)
{
    // Years are counted from 1 March, so that a leap day falls at the end; January and February
    // belong to the year before. For 1993-01-01, y becomes 1992, era 4, yoe 392, doy 306 and doe
    // 143481, which gives 584388 + 143481 - 719468 = 8401 days, or 725846400 s, the value of
    // tai93_epoch.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted by 399 to round down; yoe then
    // stays within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t &y, unsigned &m, unsigned &d)
{
    z += 719468;
    // Rounds down for days before the shifted origin too, which keeps doe within 0 to 146096.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days passed so far, so that dividing by 365 gives the year of the era
    // even on the last day of a leap year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

std::string lower(std::string s)
{
    // The cast matters: tolower is undefined for a negative char other than EOF, which a byte
    // above 127 can be.
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A reader of the DATE after "since": Y-M-D, then optionally [T or blank]
// h:m[:s[.frac]], then optionally a zone: Z, UTC, or an hour offset
// (+h, -hh:mm, or MODIS's bare 0).
class date_reader {
public:
    explicit date_reader(const std::string &s) : s_(s) {}

    // Works through the text once from at_, so a reader serves for one call. On failure it returns
    // false and leaves epoch as it was.
    bool read(double &epoch)
    {
        std::int64_t y = 0, mo = 0, d = 0, h = 0, mi = 0;
        double sec = 0;
        bool negative = skip('-');
        if (!number(y) || !skip('-') || !number(mo) || !skip('-') || !number(d))
            return false;
        if (negative)
            y = -y;
        if (mo < 1 || mo > 12 || d < 1 || d > 31)
            return false;
        if (skip('T') || skip(' ')) {
            blanks();
            // Without a digit here there is no time of day: in "2000-01-01 UTC" the blank is
            // passed and the zone is read below.
            if (at_digit()) {
                if (!number(h) || !skip(':') || !number(mi))
                    return false;
                if (skip(':') && !seconds(sec))
                    return false;
                if (h > 24 || mi > 59 || sec >= 61)
                    return false;
            }
        }
        blanks();
        double zone = 0;
        if (skip('Z') || word("utc") || word("gmt")) {
        } else if (at_ < s_.size()) {
            const bool minus = skip('-');
            if (!minus)
                skip('+');
            // A zone without a sign counts as positive, so the last 0 of "1993-1-1 00:00:00.0 0"
            // is an offset of zero.
            std::int64_t zh = 0, zm = 0;
            if (!number(zh))
                return false;
            if (skip(':') && !number(zm))
                return false;
            // An offset without a colon arrives as one number: +0530 is read as 530 and split into
            // 5 hours and 30 minutes.
            if (zh > 99 && zm == 0) { // +hhmm
                zm = zh % 100;
                zh /= 100;
            }
            if (zh > 14 || zm > 59)
                return false;
            zone = (minus ? -1.0 : 1.0) * static_cast<double>(zh * 3600 + zm * 60);
        }
        blanks();
        if (at_ != s_.size())
            return false;
        // The zone is subtracted because local time runs ahead of UTC by it: 12:00 +02:00 is 10:00
        // UTC.
        epoch = static_cast<double>(days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 +
                                    h * 3600 + mi * 60) +
                sec - zone;
        return true;
    }

private:
    bool at_digit() const { return at_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[at_])); }
    bool skip(char c)
    {
        if (at_ < s_.size() && s_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    void blanks()
    {
        while (skip(' '))
        {
        }
    }
    // Compares without regard to case, so w must be given in lower case; at_ moves past the word
    // on a match and stays put otherwise.
    bool word(const char *w)
    {
        std::size_t n = std::char_traits<char>::length(w);
        if (lower(s_.substr(at_, n)) != w)
            return false;
        at_ += n;
        return true;
    }
    // Reads one to six digits and no sign. A seventh digit fails the read, which keeps the later
    // arithmetic in seconds far inside 64 bits.
    bool number(std::int64_t &v)
    {
        if (!at_digit())
            return false;
        v = 0;
        for (int digits = 0; at_digit(); ++digits) {
            if (digits == 6)
                return false;
            v = v * 10 + (s_[at_++] - '0');
        }
        return true;
    }
    bool seconds(double &v)
    {
        std::int64_t whole = 0;
        if (!number(whole))
            return false;
        v = static_cast<double>(whole);
        if (skip('.')) {
            double scale = 0.1;
            while (at_digit()) {
                v += scale * (s_[at_++] - '0');
                scale /= 10;
            }
        }
        return true;
    }

    // A reference, so the string must outlive the reader; time_axis_of keeps it in a local
    // variable.
    const std::string &s_;
    std::size_t at_ = 0;
};

} // namespace

std::optional<time_axis> time_axis_of(const std::string &units, const std::string &long_name,
                                      const std::string &name, const std::string &of)
{
    // The lowered copy serves to find " since " and the unit. Lowering keeps the length, so the
    // position found also holds in units, from which the date is cut with its T and Z still in
    // capitals.
    const std::string u = lower(units);
    const std::size_t since = u.find(" since ");
    if (since == std::string::npos)
        return std::nullopt;
    std::string unit = u.substr(0, since);
    while (!unit.empty() && unit.front() == ' ')
        unit.erase(0, 1);
    struct named {
        const char *name;
        double seconds;
    };
    static const named units_known[] = {
        {"seconds", 1}, {"second", 1},    {"secs", 1},        {"sec", 1},     {"s", 1},      {"minutes", 60},
        {"minute", 60}, {"mins", 60},     {"min", 60},        {"hours", 3600}, {"hour", 3600}, {"hrs", 3600},
        {"hr", 3600},   {"h", 3600},      {"days", 86400},    {"day", 86400}, {"d", 86400},
    };
    time_axis t;
    t.units = units;
    bool known = false;
    for (const named &n : units_known)
        if (unit == n.name) {
            t.unit_seconds = n.seconds;
            known = true;
        }
    // An unknown unit means no time axis, whereas a known unit with an unreadable date is an
    // error.
    if (!known)
        return std::nullopt;
    std::string date = units.substr(since + 7);
    while (!date.empty() && date.front() == ' ')
        date.erase(0, 1);
    while (!date.empty() && (date.back() == ' ' || date.back() == '\0'))
        date.pop_back();
    if (!date_reader(date).read(t.epoch))
        throw usage_error(of + ": its units \"" + units + "\" give no date this reads (YYYY-MM-DD[ hh:mm[:ss]][ zone])");
    const auto says_tai = [](const std::string &s) { return s.find("TAI") != std::string::npos; };
    // The leap second table counts from this epoch, so other epochs, and units other than seconds,
    // stay plain arithmetic even when the text says TAI.
    t.tai = t.unit_seconds == 1 && t.epoch == static_cast<double>(tai93_epoch) &&
            (says_tai(units) || says_tai(long_name) || says_tai(name));
    return t;
}

std::optional<std::string> date_text(const time_axis &t, double v)
{
    if (std::isnan(v))
        return std::string();
    double seconds = v * t.unit_seconds; // since the epoch
    // Beyond 4e11 s (some 12,700 years) of 1970 no date has four digits of
    // year; bounding the epoch too keeps their sum in microseconds far
    // inside 64 bits.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 4e11 || !std::isfinite(t.epoch) || std::fabs(t.epoch) > 4e11)
        return std::nullopt;
    // To the microsecond, in whole microseconds from here on.
    std::int64_t micros = std::llround(seconds * 1e6);
    bool leap_second = false;
    if (t.tai) {
        // TAI since the epoch on the TAI scale, less TAI - UTC then: a
        // leap second's own instants are 23:59:60 of the day before.
        const std::int64_t tai = tai93_epoch * 1000000 + micros; // as UTC would run without leap seconds
        int offset = 0;                                           // leap seconds since the epoch
        for (const leap &l : leap_seconds) {
            // Where the inserted second begins on the continuous scale, one second later for each
            // leap second before it. For the first row that is count 15638400, shown as
            // 1993-06-30T23:59:60; count 15638401 has offset 1 and shows 1993-07-01T00:00:00.
            const std::int64_t starts = (l.from + (l.offset - 1 - tai93_offset)) * 1000000;
            if (tai >= starts + 1000000)
                offset = l.offset - tai93_offset;
            else if (tai >= starts)
                leap_second = true;
        }
        // During a leap second one more second is taken off, which keeps the date on the old day
        // at second 59; ss adds it back to show 60.
        micros = tai - tai93_epoch * 1000000 - offset * std::int64_t{1000000} - (leap_second ? 1000000 : 0);
    }
    const std::int64_t epoch_micros = std::llround(t.epoch * 1e6);
    const std::int64_t at = epoch_micros + micros;
    // Rounds down, so that frac is not negative before 1970: at = -1 gives secs -1 and frac
    // 999999, and then days -1 and in_day 86399, the last second of 1969-12-31.
    std::int64_t secs = at >= 0 ? at / 1000000 : (at - 999999) / 1000000;
    const std::int64_t frac = at - secs * 1000000;
    std::int64_t days = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
    std::int64_t in_day = secs - days * 86400;
    std::int64_t y;
    unsigned m, d;
    civil_from_days(days, y, m, d);
    if (y < 0 || y > 9999)
        return std::nullopt;
    int hh = static_cast<int>(in_day / 3600), mm = static_cast<int>(in_day / 60 % 60),
        ss = static_cast<int>(in_day % 60) + (leap_second ? 1 : 0);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(y), m, d, hh, mm, ss);
    std::string out = buf;
    if (frac != 0) {
        std::snprintf(buf, sizeof buf, ".%06d", static_cast<int>(frac));
        std::string f = buf;
        // Ends before the point, since frac is not zero: .500000 becomes .5.
        while (f.back() == '0')
            f.pop_back();
        out += f;
    }
    return out + "Z";
}

std::string time_axis_text(const time_axis &t)
{
    std::string unit = t.unit_seconds == 1 ? "seconds" : t.unit_seconds == 60 ? "minutes"
                                                     : t.unit_seconds == 3600 ? "hours"
                                                                              : "days";
    // The epoch is shown as value 0 of an axis with tai false, since it is already a UTC time; "?"
    // stands for one outside the years date_text can write.
    std::optional<std::string> epoch = date_text({1, t.epoch, false, ""}, 0);
    return unit + " since " + epoch.value_or("?") + (t.tai ? ", TAI (leap seconds counted)" : ", UTC");
}

} // namespace hdfutil
