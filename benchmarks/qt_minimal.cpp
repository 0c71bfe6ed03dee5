// What Qt itself costs in memory: a Qt 6 widgets window with four line edits, a timer and one
// painted circle, the size given. scripts/bench reads its peak RSS beside zinth-setup's.
// Usage: qt_minimal WIDTH HEIGHT
#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <string>

namespace {

class Circle final : public QWidget {
  public:
    Circle() {
        setMinimumSize(40, 40);
        timer_.setInterval(30);
        connect(&timer_, &QTimer::timeout, this, [this] {
            step_ = (step_ + 1) % 20;
            update();
        });
        timer_.start();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter{this};
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(QColor{255, 153, 0});
        painter.drawEllipse(QRect{step_, 0, 30, 30});
    }

  private:
    QTimer timer_;
    int step_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app{argc, argv};
    if (argc < 3) {
        return 2;
    }
    QWidget window;
    window.setWindowTitle("qt-minimal");
    auto* layout = new QVBoxLayout(&window);
    for (int i = 0; i < 4; ++i) {
        layout->addWidget(new QLineEdit(&window));
    }
    layout->addWidget(new Circle);
    window.resize(std::stoi(argv[1]), std::stoi(argv[2]));
    window.move(0, 0);
    window.show();
    return app.exec();
}
