#include "gui/qt/WizardWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

#include "gui/qt/MessageBox.h"
#include "gui/qt/Pictures.h"
#include "platform/Window.h"
#include "wizard/FormORVSetup.h"

namespace orv {
namespace {

constexpr int kClientWidth = 542;
constexpr int kClientHeight = 366;
constexpr int kPanelHeight = 47;
constexpr int kPagesHeight = kClientHeight - kPanelHeight;
constexpr int kHeaderHeight = 60;
constexpr int kFooterLineY = 311;
constexpr int kTallPictureWidth = 164;

enum Style : unsigned { kPlain = 0, kTitle = 1, kBigTitle = 2, kFooter = 4, kWrap = 8, kNoFrame = 16 };

struct Place {
    const char* name;
    int x, y, w, h;
    unsigned style;
};

// Where each control of the form sits on its page (or, for the three
// wizard buttons, on the panel at the bottom).
const Place kPlaces[] = {
    // Welcome page.
    {"Image1", 0, 0, kTallPictureWidth, kPagesHeight, kPlain},
    {"Label1", 176, 20, 350, 44, kBigTitle | kWrap},
    {"Label2", 176, 84, 350, 44, kWrap},
    {"Label3", 176, 146, 350, 30, kWrap},
    {"Label4", 176, 196, 350, 44, kWrap},
    // Choice of task.
    {"Image2", 476, 1, 58, 58, kPlain},
    {"Label5", 16, 21, 440, 18, kTitle},
    {"PageImage2", 16, 76, 48, 48, kPlain},
    {"Label23", 80, 76, 446, 16, kPlain},
    {"RadioInstall", 96, 108, 420, 20, kPlain},
    {"RadioUpdate", 96, 136, 420, 20, kPlain},
    {"RadioUninstall", 96, 164, 420, 20, kPlain},
    {"Label15", 8, 294, 526, 14, kFooter},
    // Install: folders and options.
    {"Image3", 476, 1, 58, 58, kPlain},
    {"Label6", 16, 21, 440, 18, kTitle},
    {"PageImage3", 16, 76, 48, 48, kPlain},
    {"Label14", 80, 70, 446, 16, kPlain},
    {"PathEdit", 80, 88, 362, 21, kPlain},
    {"BrowseButton", 450, 86, 75, 25, kPlain},
    {"Label34", 80, 118, 446, 16, kPlain},
    {"DataPathEdit", 80, 136, 362, 21, kPlain},
    {"DataBrowseButton", 450, 134, 75, 25, kPlain},
    {"Label20", 80, 164, 446, 16, kPlain},
    {"cbAllUsers", 80, 188, 446, 18, kPlain},
    {"cbMakeLinksOnDesktop", 80, 210, 446, 18, kPlain},
    {"Label21", 80, 236, 446, 28, kWrap},
    {"Label22", 80, 266, 446, 16, kPlain},
    {"Label16", 8, 294, 526, 14, kFooter},
    // Update: source and connection.
    {"Image4", 476, 1, 58, 58, kPlain},
    {"Label7", 16, 21, 440, 18, kTitle},
    {"PageImage4", 16, 76, 48, 48, kPlain},
    {"rbUpdateFromFile", 80, 68, 446, 18, kPlain},
    {"UpdateEdit", 96, 88, 346, 21, kPlain},
    {"UpdateButton", 450, 86, 75, 25, kPlain},
    {"Label28", 96, 112, 430, 16, kPlain},
    {"rbUpdateFromInet", 80, 134, 446, 18, kPlain},
    {"cbUseProxy", 96, 156, 430, 18, kPlain},
    {"lblProxyAddr", 112, 181, 86, 16, kPlain},
    {"edProxyAddr", 200, 178, 150, 21, kPlain},
    {"lblProxyPort", 360, 181, 82, 16, kPlain},
    {"edProxyPort", 444, 178, 82, 21, kPlain},
    {"cxLabel1", 112, 205, 86, 16, kPlain},
    {"edUserName", 200, 202, 150, 21, kPlain},
    {"cxLabel2", 360, 205, 82, 16, kPlain},
    {"edUserPassword", 444, 202, 82, 21, kPlain},
    {"cbKeepAlive", 96, 228, 430, 18, kPlain},
    {"cbSaveUpdPack", 80, 252, 446, 18, kPlain},
    {"Label17", 8, 294, 526, 14, kFooter},
    // Uninstall (never shown).
    {"Image5", 476, 1, 58, 58, kPlain},
    {"Label24", 16, 21, 440, 18, kTitle},
    {"PageImage5", 16, 76, 48, 48, kPlain},
    {"Label25", 8, 294, 526, 14, kFooter},
    // Confirmation.
    {"Image6", 476, 1, 58, 58, kPlain},
    {"Label8", 16, 21, 440, 18, kTitle},
    {"PageImage6", 16, 76, 48, 48, kPlain},
    {"AcceptMemo", 80, 72, 446, 214, kNoFrame},
    {"Label18", 8, 294, 526, 14, kFooter},
    // Progress.
    {"Image7", 476, 1, 58, 58, kPlain},
    {"Label9", 16, 21, 440, 18, kTitle},
    {"PageImage7", 16, 76, 48, 48, kPlain},
    {"Label26", 80, 68, 446, 16, kPlain},
    {"ProtocolMemo", 80, 86, 446, 168, kPlain},
    {"ProgressLabel", 80, 258, 446, 14, kPlain},
    {"SetupProgress", 80, 274, 446, 14, kPlain},
    {"Label19", 8, 294, 526, 14, kFooter},
    // Final page.
    {"Image8", 0, 0, kTallPictureWidth, kPagesHeight, kPlain},
    {"Label10", 176, 20, 350, 44, kBigTitle | kWrap},
    {"Label11", 176, 90, 350, 60, kWrap},
    {"Label12", 176, 250, 350, 16, kPlain},
    {"Label13", 176, 294, 350, 14, kFooter},
    // The wizard buttons on the bottom panel.
    {"PriorButton", 290, 11, 75, 25, kPlain},
    {"NextButton", 366, 11, 75, 25, kPlain},
    {"CancelButton", 456, 11, 75, 25, kPlain},
};

const Place* PlaceOf(const std::string& name) {
    for (const Place& p : kPlaces)
        if (name == p.name) return &p;
    return nullptr;
}

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

QString JoinLines(const std::vector<std::string>& lines, std::size_t from = 0) {
    QStringList list;
    for (std::size_t i = from; i < lines.size(); ++i) list << Q(lines[i]);
    return list.join('\n');
}

// Password fields echo "*" whatever the style would draw.
class StarEchoStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == QStyle::SH_LineEdit_PasswordCharacter) return '*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

QFrame* Line(QWidget* parent, int x, int y, int w) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setGeometry(x, y, w, 2);
    return line;
}

void FillWhite(QWidget* w) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, Qt::white);
    w->setPalette(pal);
    w->setAutoFillBackground(true);
}

// The pages with a tall picture at the left have no header panel.
bool IsPictureSheet(int page) {
    return page == kPageWelcome || page == kPageFinal;
}

}  // namespace

// The window keeps its size, so it offers no maximise button. Without
// CustomizeWindowHint the window system would take these hints as mere
// suggestions and add the buttons it usually shows.
WizardWindow::WizardWindow()
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint) {
    setObjectName("frmORVSetup");
    setFixedSize(kClientWidth, kClientHeight);

    pages_ = new QStackedWidget(this);
    pages_->setGeometry(0, 0, kClientWidth, kPagesHeight);
    for (int i = 0; i <= kPageFinal; ++i) {
        auto* sheet = new QWidget;
        if (IsPictureSheet(i)) {
            FillWhite(sheet);
        } else {
            auto* header = new QWidget(sheet);
            header->setObjectName(QString("Header%1").arg(i + 1));
            header->setGeometry(0, 0, kClientWidth, kHeaderHeight);
            FillWhite(header);
            Line(sheet, 0, kHeaderHeight, kClientWidth);
        }
        // The line sits under the footer; the welcome page has no footer.
        if (i != kPageWelcome) {
            const int footerX = IsPictureSheet(i) ? 176 : 8;
            Line(sheet, footerX, kFooterLineY, kClientWidth - 8 - footerX);
        }
        pages_->addWidget(sheet);
        sheets_.push_back(sheet);
    }
    buttonPanel_ = new QWidget(this);
    buttonPanel_->setGeometry(0, kPagesHeight, kClientWidth, kPanelHeight);
}

WizardWindow::~WizardWindow() = default;

void WizardWindow::Attach(TfrmORVSetup& form) {
    form_ = &form;
    for (Control* c : form.Controls()) {
        auto b = std::make_unique<Bound>();
        b->control = c;
        b->widget = CreateWidget(*c);
        if (!b->widget) continue;
        b->widget->setObjectName(Q(c->name));
        Connect(*b);
        bound_.push_back(std::move(b));
    }
    OrderTabs();
    SyncAll();
}

void WizardWindow::OrderTabs() {
    // The form creates its controls in the order its settings file keeps,
    // which is not always the order of the layout. Tab follows the layout:
    // page by page, each page's rows from top to bottom and each row from
    // left to right, then the wizard buttons below the pages. Qt skips
    // whatever is hidden or disabled, the other pages included.
    struct Stop {
        int page, row, x;
        QWidget* widget;
    };
    std::vector<Stop> stops;
    for (const auto& b : bound_) {
        const Place* place = PlaceOf(b->control->name);
        if (!place || !(b->widget->focusPolicy() & Qt::TabFocus)) continue;
        const int page = b->control->page >= 0 ? b->control->page : kPageFinal + 1;
        stops.push_back({page, place->y + place->h / 2, place->x, b->widget});
    }
    std::stable_sort(stops.begin(), stops.end(),
                     [](const Stop& a, const Stop& b) { return a.page != b.page ? a.page < b.page : a.row < b.row; });
    // Controls of one row differ in height by a few pixels; those whose
    // centres lie that close count as one row, which reads left to right.
    constexpr int kRowTolerance = 4;
    for (std::size_t first = 0; first < stops.size();) {
        std::size_t end = first + 1;
        while (end < stops.size() && stops[end].page == stops[first].page &&
               stops[end].row - stops[end - 1].row <= kRowTolerance)
            ++end;
        std::stable_sort(stops.begin() + long(first), stops.begin() + long(end),
                         [](const Stop& a, const Stop& b) { return a.x < b.x; });
        first = end;
    }
    for (std::size_t i = 1; i < stops.size(); ++i) QWidget::setTabOrder(stops[i - 1].widget, stops[i].widget);
}

QWidget* WizardWindow::CreateWidget(Control& c) {
    if (c.kind == ControlKind::PageControl) return pages_;
    if (c.kind == ControlKind::Page) return c.page >= 0 && c.page < int(sheets_.size()) ? sheets_[c.page] : nullptr;

    QWidget* parent = c.page >= 0 && c.page < int(sheets_.size()) ? sheets_[c.page] : buttonPanel_;
    const Place* place = PlaceOf(c.name);
    const unsigned style = place ? place->style : kPlain;
    QWidget* w = nullptr;
    switch (c.kind) {
        case ControlKind::Label: {
            auto* label = new QLabel(parent);
            label->setWordWrap(c.wordWrap || (style & kWrap));
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            label->setTextFormat(Qt::PlainText);
            if (style & (kTitle | kBigTitle)) {
                QFont f = label->font();
                f.setBold(true);
                if (style & kBigTitle) f.setPixelSize(16);
                label->setFont(f);
            }
            if (style & kFooter) {
                QPalette pal = label->palette();
                pal.setColor(QPalette::WindowText, QColor(0x80, 0x80, 0x80));
                label->setPalette(pal);
            }
            w = label;
            break;
        }
        case ControlKind::Image: {
            auto* image = new QLabel(parent);
            image->setAlignment(Qt::AlignCenter);
            w = image;
            break;
        }
        case ControlKind::Button:
            w = new QPushButton(parent);
            static_cast<QPushButton*>(w)->setAutoDefault(false);
            break;
        case ControlKind::CheckBox: w = new QCheckBox(parent); break;
        case ControlKind::RadioButton: {
            // The model keeps its groups exclusive; Qt must not do it a second time.
            auto* radio = new QRadioButton(parent);
            radio->setAutoExclusive(false);
            w = radio;
            break;
        }
        case ControlKind::TextEdit:
        case ControlKind::MaskEdit: {
            auto* edit = new QLineEdit(parent);
            edit->setReadOnly(c.readOnly);
            if (c.password) {
                static StarEchoStyle* starStyle = new StarEchoStyle;
                edit->setStyle(starStyle);
                edit->setEchoMode(QLineEdit::Password);
            }
            // An empty value must stay possible, so the mask only governs what is typed.
            if (!c.mask.empty())
                edit->setValidator(
                    new QRegularExpressionValidator(QRegularExpression(QString("(?:%1)?").arg(Q(c.mask))), edit));
            w = edit;
            break;
        }
        case ControlKind::Memo: {
            auto* memo = new QPlainTextEdit(parent);
            memo->setReadOnly(c.readOnly);
            // Tab leaves the memo for the next control instead of being typed.
            memo->setTabChangesFocus(true);
            memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
            if (style & kNoFrame) {
                memo->setFrameShape(QFrame::NoFrame);
                QPalette pal = memo->palette();
                pal.setColor(QPalette::Base, palette().color(QPalette::Window));
                memo->setPalette(pal);
            }
            w = memo;
            break;
        }
        case ControlKind::ProgressBar: {
            auto* bar = new QProgressBar(parent);
            bar->setTextVisible(false);
            bar->setRange(0, 1000);
            w = bar;
            break;
        }
        case ControlKind::PageControl:
        case ControlKind::Page: break;
    }
    if (!w) return nullptr;
    if (place) {
        w->setGeometry(place->x, place->y, place->w, place->h);
    } else {
        // A control the layout does not know yet stays out of sight rather
        // than covering another one.
        std::fprintf(stderr, "orvsetup: no place for the control %s\n", c.name.c_str());
        w->setGeometry(0, 0, 0, 0);
    }
    return w;
}

void WizardWindow::Connect(Bound& b) {
    Bound* bp = &b;
    if (auto* button = qobject_cast<QPushButton*>(b.widget)) {
        connect(button, &QPushButton::clicked, this, [this, bp] { Clicked(*bp, true); });
    } else if (auto* box = qobject_cast<QCheckBox*>(b.widget)) {
        connect(box, &QCheckBox::clicked, this, [this, bp](bool checked) { Clicked(*bp, checked); });
    } else if (auto* radio = qobject_cast<QRadioButton*>(b.widget)) {
        connect(radio, &QRadioButton::clicked, this, [this, bp] { Clicked(*bp, true); });
    } else if (auto* edit = qobject_cast<QLineEdit*>(b.widget)) {
        connect(edit, &QLineEdit::editingFinished, this, [this, bp] { CommitEdit(*bp); });
    }
}

WizardWindow::Bound* WizardWindow::Find(const Control& c) {
    for (auto& b : bound_)
        if (b->control == &c) return b.get();
    return nullptr;
}

void WizardWindow::Clicked(Bound& b, bool checked) {
    Control& c = *b.control;
    Dispatch([&] {
        if (c.kind == ControlKind::RadioButton) {
            SetRadio(form_->Controls(), c, true);
        } else if (c.kind == ControlKind::CheckBox) {
            c.checked = checked;
        }
        if (c.onChange) c.onChange();
    });
    // The widget may have toggled itself (a second click on a radio button);
    // the model decides.
    b.fresh = true;
    Sync(b);
}

void WizardWindow::CommitEdit(Bound& b) {
    Control& c = *b.control;
    auto* edit = static_cast<QLineEdit*>(b.widget);
    std::string value = edit->text().toStdString();
    if (value == c.caption) return;
    Dispatch([&] {
        if (c.onValidate) c.onValidate(value);
        const bool changed = value != c.caption;
        c.caption = value;
        if (changed && c.onChange) c.onChange();
    });
    // A refused value is replaced in the field even though the model did
    // not change.
    b.fresh = true;
    Sync(b);
}

void WizardWindow::Dispatch(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        ShowMessageBox({caption_, e.what(), MsgIcon::Error, MsgButtons::Ok}, this);
    }
    SyncAll();
}

void WizardWindow::SyncAll() {
    if (!form_) return;
    if (form_->Caption != caption_) {
        caption_ = form_->Caption;
        setWindowTitle(Q(caption_));
    }
    for (auto& b : bound_) Sync(*b);
}

void WizardWindow::Sync(Bound& b) {
    const Control& c = *b.control;
    Shown now;
    now.caption = c.caption;
    now.checked = c.checked;
    now.enabled = c.enabled;
    now.visible = c.visible;
    now.isDefault = c.isDefault;
    now.alert = c.alert;
    now.picture = c.picture;
    now.position = c.position;
    now.maximum = c.maximum;
    now.pageIndex = c.pageIndex;
    // A protocol grows to thousands of lines: they are compared in place and
    // the copy of what is shown is extended, not made anew.
    const bool linesChanged = c.kind == ControlKind::Memo && (b.fresh || c.lines != b.lines);
    if (!b.fresh && !linesChanged && now == b.shown) return;

    const Shown& was = b.shown;
    const bool all = b.fresh;
    QWidget* w = b.widget;

    if (c.kind == ControlKind::PageControl) {
        if (all || now.pageIndex != was.pageIndex)
            pages_->setCurrentIndex(std::clamp(now.pageIndex, 0, pages_->count() - 1));
        b.shown = std::move(now);
        b.fresh = false;
        return;
    }
    if (c.kind == ControlKind::Page) {
        b.shown = std::move(now);
        b.fresh = false;
        return;
    }

    if (all || now.enabled != was.enabled) w->setEnabled(now.enabled);
    if (all || now.visible != was.visible) w->setHidden(!now.visible);

    switch (c.kind) {
        case ControlKind::Label:
            if (all || now.caption != was.caption) static_cast<QLabel*>(w)->setText(Q(now.caption));
            if (all || now.alert != was.alert) {
                QPalette pal = w->palette();
                pal.setColor(QPalette::WindowText, now.alert ? QColor(Qt::red) : palette().color(QPalette::WindowText));
                if (!now.alert && PlaceOf(c.name) && (PlaceOf(c.name)->style & kFooter))
                    pal.setColor(QPalette::WindowText, QColor(0x80, 0x80, 0x80));
                w->setPalette(pal);
            }
            break;
        case ControlKind::Image:
            if (all || now.picture != was.picture)
                static_cast<QLabel*>(w)->setPixmap(DrawPicture(now.picture, w->size()));
            break;
        case ControlKind::Button: {
            auto* button = static_cast<QPushButton*>(w);
            if (all || now.caption != was.caption) button->setText(Q(now.caption));
            if (all || now.isDefault != was.isDefault) button->setDefault(now.isDefault);
            break;
        }
        case ControlKind::CheckBox:
        case ControlKind::RadioButton: {
            auto* button = static_cast<QAbstractButton*>(w);
            if (all || now.caption != was.caption) button->setText(Q(now.caption));
            if (all || now.checked != was.checked || button->isChecked() != now.checked)
                button->setChecked(now.checked);
            break;
        }
        case ControlKind::TextEdit:
        case ControlKind::MaskEdit:
            if (all || now.caption != was.caption) static_cast<QLineEdit*>(w)->setText(Q(now.caption));
            break;
        case ControlKind::Memo: {
            auto* memo = static_cast<QPlainTextEdit*>(w);
            if (linesChanged) {
                const auto& old = b.lines;
                const auto& lines = c.lines;
                // While a task runs the view catches up with many lines at once:
                // the last line shown may have been completed ("...OK") and
                // lines added after it. Only those changes reach the widget, so
                // each catch-up costs what was added, not the whole protocol.
                const bool earlierKept = !all && !old.empty() && old.size() <= lines.size() &&
                                         std::equal(old.begin(), old.end() - 1, lines.begin());
                if (earlierKept) {
                    const std::size_t last = old.size() - 1;
                    if (old[last] != lines[last]) {
                        QTextCursor cursor(memo->document()->lastBlock());
                        cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
                        cursor.insertText(Q(lines[last]));
                        b.lines[last] = lines[last];
                    }
                    if (lines.size() > old.size()) {
                        memo->appendPlainText(JoinLines(lines, old.size()));
                        b.lines.insert(b.lines.end(), lines.begin() + long(old.size()), lines.end());
                    }
                } else {
                    memo->setPlainText(JoinLines(lines));
                    b.lines = lines;
                }
            }
            break;
        }
        case ControlKind::ProgressBar:
            if (all || now.position != was.position || now.maximum != was.maximum) {
                // Transfers are counted in bytes, beyond what the bar's int holds.
                const long long max = std::max(1LL, now.maximum);
                const long long pos = std::clamp(now.position, 0LL, max);
                static_cast<QProgressBar*>(w)->setValue(int(pos * 1000 / max));
            }
            break;
        case ControlKind::PageControl:
        case ControlKind::Page: break;
    }
    b.shown = std::move(now);
    b.fresh = false;
}

void WizardWindow::Start() {
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    show();
    Dispatch([this] { form_->FormShow(); });

    endpoint_ = platform::WindowEndpoint::Open("TfrmORVSetup");
    if (endpoint_) {
        notifier_ = new QSocketNotifier(endpoint_->Descriptor(), QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this] { OnWindowMessage(); });
    }
}

void WizardWindow::OnWindowMessage() {
    if (!endpoint_) return;
    notifier_->setEnabled(false);
    const std::vector<std::string> messages = endpoint_->Poll();
    notifier_->setEnabled(true);
    for (const std::string& m : messages) {
        if (m == platform::kMsgClose) {
            Dispatch([this] { form_->Close(); });
        } else if (m == platform::kMsgForeground) {
            if (isMinimized()) showNormal();
            raise();
            activateWindow();
            std::fprintf(stderr, "orvsetup: brought to the front\n");
            std::fflush(stderr);
        }
    }
}

void WizardWindow::closeEvent(QCloseEvent* event) {
    if (closing_ || !form_ || form_->Closed()) {
        event->accept();
        return;
    }
    // The form decides: during a task it only asks whether to stop.
    event->ignore();
    Dispatch([this] { form_->Close(); });
}

void WizardWindow::keyPressEvent(QKeyEvent* event) {
    // Enter clicks the default button; Esc clicks «Відміна» or «Вихід»,
    // whichever the page offers, with the question that click asks during
    // a task.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const bool escape = event->key() == Qt::Key_Escape;
    if (enter || escape) {
        for (auto& b : bound_) {
            auto* button = qobject_cast<QPushButton*>(b->widget);
            const bool meant = enter ? b->control->isDefault : b->control == form_->CancelButton;
            if (button && meant && button->isVisible() && button->isEnabled()) {
                button->click();
                return;
            }
        }
    }
    QWidget::keyPressEvent(event);
}

MsgResult WizardWindow::MessageBox(const MessageBoxSpec& box) {
    SyncAll();
    return ShowMessageBox(box, this);
}

std::optional<std::string> WizardWindow::SelectFolder(const std::string& caption, const std::string& initial) {
    // Nobody could answer a dialog off screen: it counts as cancelled.
    if (IsHeadless()) return std::nullopt;
    // The prompt may run over several lines; a window title has one.
    QString title = Q(caption);
    title.replace("\r\n", " ").replace('\n', ' ');
    QFileDialog dialog(this, title, Q(initial));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().front().toStdString();
}

QStringList NameFilters(const std::string& filter) {
    // "Name (*.x)|*.x|Other|*.*": pairs of a description and its pattern.
    // The dialog matches by the patterns in parentheses, so the description
    // loses its own and gets the pattern. "*.*" means every file, but here it
    // would hide the files without an extension: it becomes "*".
    QStringList filters;
    const QStringList parts = Q(filter).split('|');
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString name = parts[i];
        if (const qsizetype open = name.indexOf('('); open >= 0) name = name.left(open).trimmed();
        QStringList patterns = parts[i + 1].split(';', Qt::SkipEmptyParts);
        for (QString& p : patterns)
            if (p.trimmed() == "*.*") p = "*";
        filters << QString("%1 (%2)").arg(name, patterns.join(' '));
    }
    return filters;
}

std::optional<std::string> WizardWindow::OpenFile(const std::string& filter, const std::string& initial) {
    const QStringList filters = NameFilters(filter);
    if (IsHeadless()) return std::nullopt;
    QFileDialog dialog(this);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(filters);
    dialog.setSizeGripEnabled(true);
    if (!initial.empty()) {
        const QFileInfo start(Q(initial));
        dialog.setDirectory(start.absolutePath());
        dialog.selectFile(start.fileName());
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().front().toStdString();
}

void WizardWindow::ProcessMessages() {
    SyncAll();
    QApplication::processEvents(QEventLoop::AllEvents);
}

std::chrono::milliseconds WizardWindow::UpdateInterval() const {
    // Often enough that the protocol flows and a click on Cancel is
    // answered at once, seldom enough that drawing costs next to nothing.
    return std::chrono::milliseconds(40);
}

void WizardWindow::Post(std::function<void()> fn) {
    QTimer::singleShot(0, this, [this, fn = std::move(fn)] { Dispatch(fn); });
}

void WizardWindow::Close() {
    closing_ = true;
    hide();
    // The window is gone for other processes too.
    if (notifier_) {
        notifier_->setEnabled(false);
        notifier_->deleteLater();
        notifier_ = nullptr;
    }
    endpoint_.reset();
    // Queued, so that a close from inside a nested event loop still ends
    // the main one.
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

MemoMetrics WizardWindow::Metrics(const Control& memo) {
    MemoMetrics m;
    Bound* b = Find(memo);
    auto* edit = b ? qobject_cast<QPlainTextEdit*>(b->widget) : nullptr;
    if (!edit) return m;
    Sync(*b);
    // Wrapped lines count: the plain-text layout counts lines, not blocks,
    // once the blocks are laid out for the widget's width.
    edit->document()->documentLayout()->documentSize();
    m.lines = edit->document()->lineCount();
    m.firstVisible = edit->verticalScrollBar()->value();
    const int lineHeight = std::max(1, QFontMetrics(edit->font()).height());
    m.visibleLines = edit->viewport()->height() / lineHeight;
    return m;
}

void WizardWindow::ScrollMemo(const Control& memo, int lines) {
    Bound* b = Find(memo);
    if (auto* edit = b ? qobject_cast<QPlainTextEdit*>(b->widget) : nullptr) {
        QScrollBar* bar = edit->verticalScrollBar();
        bar->setValue(bar->value() + lines);
    }
}

void WizardWindow::SleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace orv
