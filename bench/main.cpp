// Measures what the user waits for, each case against its floor in the same run, and
// prints one table: min, median and max of the program and of its baseline, the ratio of
// the medians and the goal. A row without a figure says why and misses its goal; the
// exit status is 1 when any row misses.
//
// In-process cases drive the program's real handlers; keys go to the window, and a
// keystroke is timed until the editor box has been repainted. Cases marked "on screen"
// run separate processes on the X display given with --display (scripts/bench starts
// Xvfb without a window manager) and watch them from outside.
#include "app/program.h"
#include "bench/cases.h"
#include "editor/form1.h"
#include "preview/forming.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <map>
#include <unistd.h>

using namespace bench;

namespace {

struct Result
{
    bool started = false;
    std::vector<double> values;
    QString error;
    QString note;
};

std::map<std::string, Result> g_results;

// One side of a row: prepared, warmed up, then sampled on demand.
class SideRun
{
public:
    SideRun(const Side &side, bool warmUp, Result &result) : m_result(result)
    {
        result.started = true;
        const Noting noting(result);
        try {
            m_sample = side();
        } catch (const Failure &f) {
            result.error = f.why;
        }
        // A first run that took over a second meets no colder machine than the rest: it
        // counts as a sample, which keeps slow cases short.
        if (m_sample && warmUp) {
            try {
                QElapsedTimer t;
                t.start();
                const double v = m_sample();
                if (t.elapsed() > 1000)
                    m_pending = v;
            } catch (const Failure &f) {
                result.error = f.why;
                m_sample = nullptr;
            }
        }
    }

    // One sample, kept in the result; what it took, for the benchmark's clock.
    double next()
    {
        const Noting noting(m_result);
        double v = NaN;
        if (m_sample) {
            try {
                v = std::isnan(m_pending) ? m_sample() : std::exchange(m_pending, NaN);
            } catch (const Failure &f) {
                m_result.error = f.why;
            }
        }
        if (std::isfinite(v))
            m_result.values.push_back(v);
        else if (m_result.error.isEmpty() && m_sample)
            m_result.error = QStringLiteral("a sample gave no figure");
        return std::isfinite(v) && v > 0 ? v / 1000.0 : 1e-9;
    }

private:
    // What a side notes while it runs goes to its own result.
    struct Noting
    {
        explicit Noting(Result &result) { g_note = &result.note; }
        ~Noting() { g_note = nullptr; }
    };

    Result &m_result;
    Sample m_sample;
    double m_pending = NaN;
};

void runSide(benchmark::State &state, const Side &side, bool warmUp, Result &result)
{
    SideRun run(side, warmUp, result);
    for (auto _ : state)
        state.SetIterationTime(run.next());
    if (!result.error.isEmpty())
        state.SkipWithError(qPrintable(result.error));
}

// Both sides of an interleaved row, a baseline's sample before each of the program's.
void runPair(benchmark::State &state, const Row &row, Result &base, Result &program)
{
    SideRun baseRun(row.base, row.warmUp, base);
    SideRun programRun(row.program, row.warmUp, program);
    for (auto _ : state) {
        baseRun.next();
        state.SetIterationTime(programRun.next());
    }
    const QString error = !program.error.isEmpty() ? program.error : base.error;
    if (!error.isEmpty())
        state.SkipWithError(qPrintable(error));
}

struct Stats
{
    double min = NaN, median = NaN, max = NaN;
};

Stats statsOf(std::vector<double> v)
{
    Stats s;
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    s.min = v.front();
    s.max = v.back();
    const size_t n = v.size();
    s.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return s;
}


std::vector<Row> table()
{
    std::vector<Row> rows;
    for (auto area : {typingRows, fileRows, searchRows, checkRows, startupRows, screenRows}) {
        std::vector<Row> more = area();
        rows.insert(rows.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    return rows;
}

QString goalText(const Row &r)
{
    QStringList goals;
    if (r.ratioGoal > 0)
        goals << QStringLiteral("<=%1x").arg(r.ratioGoal, 0, 'f', 2);
    if (r.limit > 0)
        goals << QStringLiteral("<=%1 %2").arg(r.limit).arg(QLatin1String(r.unit));
    return goals.join(QStringLiteral(" & "));
}

QString statsText(const Stats &s)
{
    if (std::isnan(s.median))
        return QStringLiteral("no figure");
    return QStringLiteral("%1 / %2 / %3").arg(s.min, 0, 'f', 1).arg(s.median, 0, 'f', 1).arg(s.max, 0, 'f', 1);
}

QJsonObject statsJson(const Stats &s, const std::vector<double> &values)
{
    QJsonArray all;
    for (double v : values)
        all.append(v);
    return QJsonObject{{"min", std::isnan(s.min) ? QJsonValue() : QJsonValue(s.min)},
                       {"median", std::isnan(s.median) ? QJsonValue() : QJsonValue(s.median)},
                       {"max", std::isnan(s.max) ? QJsonValue() : QJsonValue(s.max)},
                       {"samples", all}};
}


} // namespace

int main(int argc, char **argv)
{
    if (argc >= 2 && QByteArray(argv[1]).startsWith("--child-"))
        return childMain(argc, argv);

    // Without --json the table goes beside the benchmark binary, in the build folder,
    // never into whatever folder it was started from.
    QString jsonPath;
    std::vector<char *> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--json") == 0 && i + 1 < argc)
            jsonPath = QString::fromLocal8Bit(argv[++i]);
        else if (qstrcmp(argv[i], "--display") == 0 && i + 1 < argc)
            g_display = QString::fromLocal8Bit(argv[++i]);
        else
            rest.push_back(argv[i]);
    }
    int restCount = int(rest.size());

    prepareWebEngineEnvironment();
    QApplication app(restCount, rest.data());
    QApplication::setQuitOnLastWindowClosed(false);
    if (jsonPath.isEmpty())
        jsonPath = QCoreApplication::applicationDirPath() + QStringLiteral("/bench.json");
    // The documents and every file written sit beside the benchmark, on the disk the
    // user's cache folder would be on rather than in a memory file system.
    QTemporaryDir work(QCoreApplication::applicationDirPath() + QStringLiteral("/bench-work-XXXXXX"));
    g_work = work.path();
    QDir().mkpath(g_work + QStringLiteral("/cache"));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(g_work + QStringLiteral("/cache")));
    Program program;

    const std::vector<Row> rows = table();
    for (const Row &row : rows) {
        if (row.interleaved) {
            const std::string name = row.name.toStdString();
            Result &base = g_results[name + "/baseline"];
            Result &program = g_results[name + "/program"];
            benchmark::RegisterBenchmark((name + "/baseline+program").c_str(),
                                         [&row, &base, &program](benchmark::State &state) {
                                             runPair(state, row, base, program);
                                         })
                ->Iterations(row.samples)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
            continue;
        }
        // The baseline runs first, so the program's side meets the machine no colder.
        for (const char *side : {"baseline", "program"}) {
            const std::string name = row.name.toStdString() + "/" + side;
            const bool isProgram = qstrcmp(side, "program") == 0;
            Result &result = g_results[name];
            const Side fn = isProgram ? row.program : row.base;
            const bool warmUp = row.warmUp;
            benchmark::RegisterBenchmark(name.c_str(), [fn, warmUp, &result](benchmark::State &state) {
                runSide(state, fn, warmUp, result);
            })
                ->Iterations(isProgram || row.baseSamples == 0 ? row.samples : row.baseSamples)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::Initialize(&restCount, rest.data());
    benchmark::RunSpecifiedBenchmarks();

    QJsonArray table;
    int missed = 0, shown = 0;
    std::printf("\n%-56s %3s  %-26s  %-26s %7s  %-16s\n", "case (program: min / median / max)", "n", "program",
                "baseline", "ratio", "goal");
    for (const Row &row : rows) {
        const Result &p = g_results[row.name.toStdString() + "/program"];
        const Result &b = g_results[row.name.toStdString() + "/baseline"];
        if (!p.started && !b.started)
            continue; // not selected by the filter
        ++shown;
        const Stats ps = statsOf(p.values), bs = statsOf(b.values);
        const double ratio = ps.median / bs.median;
        QString why;
        if (!p.started || !b.started)
            why = QStringLiteral("only one side was run");
        else if (!p.error.isEmpty())
            why = QStringLiteral("program: ") + p.error;
        else if (!b.error.isEmpty())
            why = QStringLiteral("baseline: ") + b.error;
        else if (!std::isfinite(ratio))
            why = QStringLiteral("no figure");
        bool met = why.isEmpty();
        if (met && row.ratioGoal > 0 && !(ratio <= row.ratioGoal))
            met = false;
        if (met && row.limit > 0 && !(ps.median <= row.limit))
            met = false;
        if (!met)
            ++missed;
        QString label = row.baseline;
        label.replace(QStringLiteral("{}"), b.note.isEmpty() ? QStringLiteral("?") : b.note);
        std::printf("%-56s %3d  %-26s  %-26s %7s  %-16s %s\n", qPrintable(row.name), int(p.values.size()),
                    qPrintable(statsText(ps)), qPrintable(statsText(bs)),
                    std::isfinite(ratio) ? qPrintable(QString::number(ratio, 'f', 2)) : "-", qPrintable(goalText(row)),
                    met ? "" : why.isEmpty() ? "GOAL MISSED" : qPrintable(QStringLiteral("NO FIGURE: ") + why));
        std::printf("    baseline: %s\n", qPrintable(label));
        table.append(QJsonObject{{"case", row.name},
                                 {"baseline_label", label},
                                 {"unit", QLatin1String(row.unit)},
                                 {"program", statsJson(ps, p.values)},
                                 {"baseline", statsJson(bs, b.values)},
                                 {"ratio", std::isfinite(ratio) ? QJsonValue(ratio) : QJsonValue()},
                                 {"goal_ratio", row.ratioGoal > 0 ? QJsonValue(row.ratioGoal) : QJsonValue()},
                                 {"goal_limit", row.limit > 0 ? QJsonValue(row.limit) : QJsonValue()},
                                 {"met", met},
                                 {"problem", why}});
    }
    if (!g_bareSettings.isEmpty())
        std::printf("\nbare box: a QsciScintilla with the program box's settings, copied from it: %s\n",
                    qPrintable(g_bareSettings));
    QFile out(jsonPath);
    if (out.open(QIODevice::WriteOnly))
        out.write(QJsonDocument(table).toJson());
    std::printf("\n%d of %d rows missed their goal; written to %s (%d cores, display %s)\n", missed, shown,
                qPrintable(jsonPath), int(sysconf(_SC_NPROCESSORS_ONLN)),
                g_display.isEmpty() ? "none" : qPrintable(g_display));
    program.form1->discardWindow();
    return missed ? 1 : 0;
}
