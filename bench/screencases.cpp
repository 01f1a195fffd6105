// On screen: the program and its peers on the X display, watched from outside, a key to the window's pixels changed.
#include "bench/cases.h"
#include "editor/form1.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <map>
#include <memory>

namespace bench {

// Typing at the end of a document in a program on the X display, watched from outside:
// key pressed to the window's pixels changed. One run of the program gives every sample.
// A program on the X display watched by bench_xprobe, one run of the probe shared by the
// rows that ask for the same: mode (typing, paging) and its options.
Side probeOnScreen(const QString &program, const QStringList &args, const QString &title, const QString &open,
                   const QStringList &options)
{
    return [=]() -> Sample {
        if (QStandardPaths::findExecutable(program).isEmpty() && !QFileInfo(program).isExecutable())
            throw Failure{QStringLiteral("%1 is not installed").arg(program)};
        const QString key = program + args.join(QLatin1Char(' ')) + options.join(QLatin1Char(' '));
        static std::map<QString, std::vector<double>> runs;
        if (!runs.count(key)) {
            QStringList probe = options;
            if (!open.isEmpty())
                probe << QStringLiteral("--open") << open;
            probe << title << QStringLiteral("--") << program << args;
            runs[key] = childNumbers(binary(QStringLiteral("bench_xprobe")), probe,
                                     withPrivateFolders(screenEnvironment()), 900000);
        }
        auto next = std::make_shared<size_t>(0);
        const std::vector<double> samples = runs[key];
        return [samples, next] { return *next < samples.size() ? samples[(*next)++] : NaN; };
    };
}

// "a" typed at a place (start, middle, end) after the window is still, one key at a time.
Side typingOnScreen(const QString &program, const QStringList &args, const QString &title, const QString &open,
                    int keys, const QString &at = QStringLiteral("end"), const QStringList &scrollBar = {})
{
    return probeOnScreen(program, args, title, open,
                         QStringList{QStringLiteral("typing"), QStringLiteral("--keys"), QString::number(keys),
                                     QStringLiteral("--at"), at}
                             + scrollBar);
}

Side openingOnScreen(const QString &peer, Doc doc, int samples)
{
    const QString path = makeDocument(doc);
    const QStringList opening{QStringLiteral("opening"), QStringLiteral("--keys"), QString::number(samples)};
    if (peer.isEmpty())
        return probeOnScreen(binary(QStringLiteral("corvanth-quillary")), {}, Form1::DefaultTitle, path, opening);
    // Both open a GTK file chooser on Ctrl+O; Geany without -i would hand the file to a
    // Geany already running.
    const QStringList gtk{QStringLiteral("--open-key"), QStringLiteral("ctrl"), QStringLiteral("--dialog"),
                          QStringLiteral("Open File")};
    if (peer == QLatin1String("Geany"))
        return probeOnScreen(QStringLiteral("geany"), {QStringLiteral("-i")}, QStringLiteral("Geany"), path, opening + gtk);
    return probeOnScreen(QStringLiteral("scite"), {}, QStringLiteral("SciTE"), path, opening + gtk);
}

Side bestPeerOpening(Doc doc, int samples)
{
    return bestOf({{QStringLiteral("Geany"), openingOnScreen(QStringLiteral("Geany"), doc, samples)},
                   {QStringLiteral("SciTE"), openingOnScreen(QStringLiteral("SciTE"), doc, samples)}},
                  samples);
}

// Peers, watched from outside the same way.
std::vector<Row> screenRows()
{
    std::vector<Row> rows;
    const QString program = binary(QStringLiteral("corvanth-quillary"));
    // Peers, watched from outside the same way: a key to the window's pixels changed.
    const QString big = makeDocument(lines(100 * MB));
    const QString bigName = QFileInfo(big).fileName();
    const Side self = typingOnScreen(program, {}, Form1::DefaultTitle, big, 5);
    const QString featherpad = QStringLiteral("featherpad"), geany = QStringLiteral("geany"),
                  kwrite = QStringLiteral("kwrite"), scite = QStringLiteral("scite");
    // Each peer opens the file from its command line; its window's title names the file.
    struct Peer
    {
        QString name, program;
        QStringList args;
    };
    const auto peersOn = [&](const QString &path) {
        return std::vector<Peer>{{QStringLiteral("FeatherPad"), featherpad, {path}},
                                 {QStringLiteral("Geany"), geany, {QStringLiteral("-i"), path}},
                                 {QStringLiteral("KWrite"), kwrite, {path}}};
    };
    const std::vector<Peer> peers = peersOn(big);
    for (const Peer &peer : peers)
        rows.push_back({QStringLiteral("on screen: type 'a' at the end of 100 MB, vs %1").arg(peer.name),
                        QStringLiteral("%1, the same file, the same key").arg(peer.name), "ms", 1.0, 0, 5, self,
                        typingOnScreen(peer.program, peer.args, bigName, {}, 5), false});
    // A minified page: one line of 10 MB, which Geany's and SciTE's Scintilla lay out again
    // at each key as the program's does (SciTE on several threads). FeatherPad and KWrite
    // are left out: neither shows an answer to a key in a line of 1 MB within minutes.
    const QString minified = makeDocument(oneLine(10 * MB));
    const QString minifiedName = QFileInfo(minified).fileName();
    const Side selfMinified = typingOnScreen(program, {}, Form1::DefaultTitle, minified, 3);
    for (const Peer &peer : {Peer{QStringLiteral("Geany"), geany, {QStringLiteral("-i"), minified}},
                             Peer{QStringLiteral("SciTE"), scite, {minified}}})
        rows.push_back({QStringLiteral("on screen: type 'a' at the end of one line of 10 MB, vs %1").arg(peer.name),
                        QStringLiteral("%1, the same file, the same key").arg(peer.name), "ms", 1.0, 0, 3,
                        selfMinified, typingOnScreen(peer.program, peer.args, minifiedName, {}, 3), false});
    // Opening it, each program through its own File Open dialog.
    for (const QString peer : {QStringLiteral("Geany"), QStringLiteral("SciTE")})
        rows.push_back({QStringLiteral("on screen: open one line of 10 MB, vs %1").arg(peer),
                        QStringLiteral("%1, the same file through its File Open dialog").arg(peer), "ms", 1.0, 0, 3,
                        openingOnScreen({}, oneLine(10 * MB), 3), openingOnScreen(peer, oneLine(10 * MB), 3), false});
    // The middle: a press on the middle of each window's vertical scroll bar (where it sits
    // in each window as first shown: ours below the menus and toolbar, above the Preview
    // button; Geany's above its message pane; KWrite's is its map of the text, wider than a
    // bar), then a click in the text. Qt's scroll bars jump to the pointer on the middle
    // button, GTK's on the first.
    const auto bar = [](const char *where, int button) {
        return QStringList{QStringLiteral("--scroll-bar"), QLatin1String(where), QStringLiteral("--scroll-button"),
                           QString::number(button)};
    };
    const std::map<QString, QStringList> bars{{program, bar("25,0.51", 2)},
                                              {featherpad, bar("7,0.53", 2)},
                                              {geany, bar("7,0.48", 1)},
                                              {kwrite, bar("35,0.53", 2)}};
    for (const QString at : {QStringLiteral("start"), QStringLiteral("middle")}) {
        const auto barOf = [&](const QString &who) { return at == "middle" ? bars.at(who) : QStringList(); };
        const Side selfAt = typingOnScreen(program, {}, Form1::DefaultTitle, big, 5, at, barOf(program));
        for (const Peer &peer : peers)
            rows.push_back({QStringLiteral("on screen: type 'a' at the %1 of 100 MB, vs %2").arg(at, peer.name),
                            QStringLiteral("%1, the same file, the same key").arg(peer.name), "ms", 1.0, 0, 5, selfAt,
                            typingOnScreen(peer.program, peer.args, bigName, {}, 5, at, barOf(peer.program)), false});
    }
    const QStringList paging{QStringLiteral("paging"), QStringLiteral("--keys"), QStringLiteral("5"),
                             QStringLiteral("--presses"), QStringLiteral("50")};
    const Side selfPaging = probeOnScreen(program, {}, Form1::DefaultTitle, big, paging);
    for (const Peer &peer : peers)
        rows.push_back({QStringLiteral("on screen: Page Down 50 times in 100 MB, to the last repaint, vs %1").arg(peer.name),
                        QStringLiteral("%1, the same file, the same keys").arg(peer.name), "ms", 1.0, 0, 5, selfPaging,
                        probeOnScreen(peer.program, peer.args, bigName, {}, paging), false});
    // Keys faster than a key is handled would queue behind the preview writes; at ten a
    // second none may wait for another: the slowest within the goal of a single key.
    const QStringList rated{QStringLiteral("typing"), QStringLiteral("--keys"), QStringLiteral("20"),
                            QStringLiteral("--rate"), QStringLiteral("10")};
    const Side selfRated = probeOnScreen(program, {}, Form1::DefaultTitle, big, rated);
    std::vector<std::pair<QString, Side>> singleKeys;
    for (const Peer &peer : peers)
        singleKeys.push_back({peer.name, typingOnScreen(peer.program, peer.args, bigName, {}, 5)});
    const Side bestPeer = bestOf(singleKeys, 5);
    rows.push_back({QStringLiteral("on screen: 20 keys at 10 a second, end of 100 MB, each key"),
                    QStringLiteral("the best peer's single key at the end: {}, one key at a time"), "ms", 1.0, 0, 20,
                    selfRated, bestPeer, false, 5});
    rows.push_back({QStringLiteral("on screen: 20 keys at 10 a second, end of 100 MB, the slowest"),
                    QStringLiteral("the best peer's single key at the end: {}, one key at a time"), "ms", 1.0, 0, 1,
                    slowest(selfRated, 20), bestPeer, false, 5});
    return rows;
}

} // namespace bench
