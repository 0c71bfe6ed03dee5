// Makes the desktop icon's hicolor sizes from the 512 px emblem at build time:
//   zinth-make-icons SOURCE.png OUT_DIR SIZE...
// writes OUT_DIR/SIZExSIZE/apps/zinth-setup.png for each SIZE, each scaled down smoothly
// (Qt averages the source pixels that fall in each one), so that a menu or a panel gets a
// drawn size instead of scaling the large one itself.
#include <QDir>
#include <QImage>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char* argv[]) {
    if (argc < 4) {
        std::fputs("usage: zinth-make-icons SOURCE.png OUT_DIR SIZE...\n", stderr);
        return 2;
    }
    const QImage source{QString::fromLocal8Bit(argv[1])};
    if (source.isNull()) {
        std::fprintf(stderr, "zinth-make-icons: cannot read %s\n", argv[1]);
        return 1;
    }
    const QImage argb = source.convertToFormat(QImage::Format_ARGB32);
    for (int i = 3; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        if (size <= 0 || size > argb.width()) {
            std::fprintf(stderr, "zinth-make-icons: no size %s from a %d px image\n", argv[i],
                         argb.width());
            return 2;
        }
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(QString::fromLocal8Bit(argv[2])).arg(size);
        const QString out = folder + QStringLiteral("/zinth-setup.png");
        const QImage scaled = size == argb.width()
                                  ? argb
                                  : argb.scaled(size, size, Qt::IgnoreAspectRatio,
                                                Qt::SmoothTransformation);
        if (!QDir{}.mkpath(folder) || !scaled.save(out, "PNG")) {
            std::fprintf(stderr, "zinth-make-icons: cannot write %s\n", qPrintable(out));
            return 1;
        }
    }
    return 0;
}
