#include "client/widgets/cross_table_view.h"

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPolygon>
#include <QStringList>
#include <algorithm>
#include <array>

#include "client/widgets/cross_table_model.h"
#include "client/widgets/dpi.h"

namespace tovra::client::widgets {

namespace {

// Design pixels, as the form was laid out at 96 DPI.
constexpr int kCellWidth = 75;
constexpr int kCellHeight = 17;
constexpr int kPadding = 3;
// Longer user names are cut with an ellipsis; the heading's tooltip has them whole.
constexpr int kMaxRowHeadingWidth = 240;

// The grid line of a cell or heading: its right and bottom edge, one pixel wide, so that
// neighbours share one line.
void DrawEdges(QPainter* painter, const QRect& rect, const QColor& colour) {
  painter->fillRect(QRect(rect.right(), rect.top(), 1, rect.height()), colour);
  painter->fillRect(QRect(rect.left(), rect.bottom(), rect.width(), 1), colour);
}

QLabel* CaptionLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setAlignment(Qt::AlignCenter);
  label->setAutoFillBackground(true);
  // Qt has no title-bar colours; the highlight pair is the nearest thing in every style.
  QPalette palette = label->palette();
  palette.setColor(QPalette::Window, palette.color(QPalette::Highlight));
  palette.setColor(QPalette::WindowText, palette.color(QPalette::HighlightedText));
  label->setPalette(palette);
  return label;
}

// `text` in at most two lines of `width`: broken between words where it can, else inside
// the word that does not fit (with a hyphen); what is left for the second line is cut with
// an ellipsis.
QString TwoLines(const QFontMetrics& metrics, const QString& text, int width) {
  if (metrics.horizontalAdvance(text) <= width)
    return text;
  const auto fits = [&](const QString& part) { return metrics.horizontalAdvance(part) <= width; };
  qsizetype length = 0;  // of the longest prefix that fits
  while (length < text.size() && fits(text.left(length + 1)))
    ++length;
  QString first;
  qsizetype cut = text.lastIndexOf(QLatin1Char(' '), length);
  if (cut > 0) {
    first = text.left(cut);
  } else {
    cut = length;
    while (cut > 1 && !fits(text.left(cut) + QLatin1Char('-')))
      --cut;
    cut = std::max<qsizetype>(cut, 1);
    first = text.left(cut) + QLatin1Char('-');
  }
  return first.trimmed() + QLatin1Char('\n') +
         metrics.elidedText(text.mid(cut).trimmed(), Qt::ElideRight, width);
}

// The widest of the user names as `metrics` draws them. Names are mostly ASCII, whose
// advances are looked up instead of laid out (an upper bound: kerning only narrows).
int WidestUserName(const CrossTableData& data, const QFontMetrics& metrics) {
  std::array<int, 128> advance{};
  for (int c = 32; c < 127; ++c)
    advance[static_cast<std::size_t>(c)] = metrics.horizontalAdvance(QChar(c));
  int widest = 0;
  for (int row = 0; row < data.UserCount(); ++row) {
    const std::string_view name = data.UserName(row);
    int width = 0;
    bool plain = true;
    for (const char c : name) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 32 || byte >= 127) {
        plain = false;
        break;
      }
      width += advance[byte];
    }
    if (!plain)
      width = metrics.horizontalAdvance(
          QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
    widest = std::max(widest, width);
  }
  return widest;
}

// Paints a data cell: its background, a text only where the model gives one, the grid
// line, and frames for a marked and for the selected cell.
class CellPainter : public QAbstractItemDelegate {
 public:
  using QAbstractItemDelegate::QAbstractItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    const QRect cell = option.rect.adjusted(0, 0, -1, -1);  // inside the grid line
    // Asked together, so the model looks the cell up once.
    std::array<QModelRoleData, 3> roles{QModelRoleData(Qt::BackgroundRole),
                                        QModelRoleData(Qt::DisplayRole),
                                        QModelRoleData(CrossTableModel::kMarkRole)};
    index.multiData(roles);
    const QVariant& background = roles[0].data();
    painter->fillRect(cell, background.isValid() ? background.value<QColor>()
                                                 : option.palette.color(QPalette::ToolTipBase));
    const QString text = roles[1].data().toString();
    if (!text.isEmpty()) {
      const QVariant foreground = index.data(Qt::ForegroundRole);
      painter->setPen(foreground.isValid() ? foreground.value<QColor>()
                                           : option.palette.color(QPalette::ToolTipText));
      painter->drawText(cell, Qt::AlignCenter, text);
    }
    DrawEdges(painter, option.rect, option.palette.color(QPalette::WindowText));

    // Black and white together stay visible on every level colour.
    if (roles[2].data().isValid()) {
      const QRect frame = cell.adjusted(1, 1, -2, -2);
      painter->setPen(QPen(Qt::white, 1));
      painter->drawRect(frame);
      painter->setPen(QPen(Qt::black, 1, Qt::DashLine));
      painter->drawRect(frame);
      // The corner shows the other side of the change, so before and after are both seen.
      const int size = cell.height() * 3 / 4;
      QPolygon corner;
      corner << cell.topLeft() << cell.topLeft() + QPoint(size, 0)
             << cell.topLeft() + QPoint(0, size);
      painter->setPen(Qt::black);
      painter->setBrush(index.data(CrossTableModel::kMarkColourRole).value<QColor>());
      painter->drawPolygon(corner);
      painter->setBrush(Qt::NoBrush);
    }
    if (option.state & QStyle::State_Selected) {
      painter->fillRect(QRect(cell.left(), cell.top(), cell.width(), 2), Qt::black);
      painter->fillRect(QRect(cell.left(), cell.bottom() - 1, cell.width(), 2), Qt::black);
      painter->fillRect(QRect(cell.left(), cell.top(), 2, cell.height()), Qt::black);
      painter->fillRect(QRect(cell.right() - 1, cell.top(), 2, cell.height()), Qt::black);
      painter->setPen(Qt::white);
      painter->drawRect(cell.adjusted(2, 2, -3, -3));
    }
  }

  // Sections have fixed sizes: nothing is sized to its contents.
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {}; }
};

void SetUpFixedSections(QHeaderView* header, int section_size) {
  header->setSectionsMovable(false);
  header->setSectionsClickable(false);
  header->setHighlightSections(false);
  header->setMinimumSectionSize(1);
  header->setDefaultSectionSize(section_size);
  header->setSectionResizeMode(QHeaderView::Fixed);
}

}  // namespace

// User names down the left, as wide as the widest name (within a limit).
class RowHeadings : public QHeaderView {
 public:
  explicit RowHeadings(QWidget* parent) : QHeaderView(Qt::Vertical, parent) {
    SetUpFixedSections(this, Scaled(kCellHeight, this));
  }

  void SetMinimumWidth(int width) {
    minimum_width_ = width;
    Measure();
  }
  QSize sizeHint() const override { return {width_, defaultSectionSize()}; }
  void setModel(QAbstractItemModel* model) override {
    QHeaderView::setModel(model);
    Measure();
  }
  void reset() override {
    QHeaderView::reset();
    Measure();
  }

 protected:
  void paintSection(QPainter* painter, const QRect& rect, int logical) const override {
    painter->fillRect(rect, palette().color(QPalette::Button));
    DrawEdges(painter, rect, palette().color(QPalette::WindowText));
    const int padding = Scaled(kPadding, this);
    const QRect text = rect.adjusted(padding, 0, -padding - 1, -1);
    painter->setPen(palette().color(QPalette::ButtonText));
    painter->drawText(
        text, Qt::AlignLeft | Qt::AlignVCenter,
        fontMetrics().elidedText(model()->headerData(logical, Qt::Vertical).toString(),
                                 Qt::ElideRight, text.width()));
  }

 private:
  void Measure() {
    int widest = 0;
    if (const auto* cross = qobject_cast<const CrossTableModel*>(model()))
      widest = WidestUserName(cross->Data(), fontMetrics());
    const int width = widest + 2 * Scaled(kPadding, this) + 1;
    width_ = std::clamp(width, minimum_width_,
                        std::max(minimum_width_, Scaled(kMaxRowHeadingWidth, this)));
    updateGeometry();
  }

  int minimum_width_ = 0;
  int width_ = 0;
};

// Database names across the top in up to two lines, under a caption band that stays put
// while the headings scroll: the band is a margin of the header, outside its viewport.
class ColumnHeadings : public QHeaderView {
 public:
  explicit ColumnHeadings(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    SetUpFixedSections(this, Scaled(kCellWidth, this));
    caption_ = CaptionLabel(QString(), this);
    const QFontMetrics metrics(font());
    caption_height_ = metrics.height() + Scaled(4, this);
    heading_height_ = 2 * metrics.lineSpacing() + Scaled(4, this);
    setViewportMargins(0, caption_height_, 0, 0);
  }

  QLabel* Caption() const { return caption_; }
  QSize sizeHint() const override {
    return {defaultSectionSize(), caption_height_ + heading_height_};
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QHeaderView::resizeEvent(event);
    caption_->setGeometry(0, 0, width(), caption_height_);
  }

  void paintSection(QPainter* painter, const QRect& rect, int logical) const override {
    painter->fillRect(rect, palette().color(QPalette::Button));
    DrawEdges(painter, rect, palette().color(QPalette::WindowText));
    const int padding = Scaled(kPadding, this);
    const QRect text = rect.adjusted(padding, 1, -padding - 1, -2);
    painter->setPen(palette().color(QPalette::ButtonText));
    painter->drawText(
        text, Qt::AlignCenter,
        TwoLines(fontMetrics(), model()->headerData(logical, Qt::Horizontal).toString(),
                 text.width()));
  }

 private:
  QLabel* caption_;
  int caption_height_;
  int heading_height_;
};

CrossTableView::CrossTableView(QWidget* parent)
    : QTableView(parent), own_model_(new CrossTableModel(this)) {
  rows_ = new RowHeadings(this);
  setVerticalHeader(rows_);
  columns_ = new ColumnHeadings(this);
  setHorizontalHeader(columns_);
  setItemDelegate(new CellPainter(this));
  // The painter draws the grid lines itself, in the window-text colour.
  setShowGrid(false);
  setSelectionMode(SingleSelection);
  setSelectionBehavior(SelectItems);
  setEditTriggers(NoEditTriggers);
  setCornerButtonEnabled(false);
  setWordWrap(false);
  // Beyond the last row and column the grid shows the button face.
  QPalette palette = this->palette();
  palette.setColor(QPalette::Base, palette.color(QPalette::Button));
  setPalette(palette);
  row_caption_ = CaptionLabel(QString(), this);
  SetCaptions(QStringLiteral("USER"), QStringLiteral("QVB Name"));
  QTableView::setModel(own_model_);
}

CrossTableView::~CrossTableView() = default;

void CrossTableView::SetCaptions(const QString& rows, const QString& columns) {
  row_caption_->setText(rows);
  columns_->Caption()->setText(columns);
  const int padding = Scaled(kPadding, this);
  rows_->SetMinimumWidth(std::max(
      Scaled(kCellWidth, this), row_caption_->fontMetrics().horizontalAdvance(rows) + 4 * padding));
  updateGeometries();
}

QString CrossTableView::RowCaption() const {
  return row_caption_->text();
}

QString CrossTableView::ColumnCaption() const {
  return columns_->Caption()->text();
}

int CrossTableView::SelectedRow() const {
  return currentIndex().isValid() ? currentIndex().row() : -1;
}

int CrossTableView::SelectedColumn() const {
  return currentIndex().isValid() ? currentIndex().column() : -1;
}

void CrossTableView::reset() {
  QTableView::reset();
  Announce(-1, -1);
}

void CrossTableView::keyboardSearch(const QString& search) {
  const auto* cross = qobject_cast<const CrossTableModel*>(model());
  if (cross == nullptr || search.isEmpty())
    return;
  if (!typed_timer_.isValid() || typed_timer_.elapsed() > QApplication::keyboardInputInterval())
    typed_.clear();
  typed_ += search;
  typed_timer_.start();
  const CrossTableData& table = cross->Data();
  const QByteArray prefix = typed_.toUtf8();
  const std::string_view wanted(prefix.constData(), static_cast<std::size_t>(prefix.size()));
  int low = 0;
  int high = table.UserCount();
  while (low < high) {
    const int mid = low + (high - low) / 2;
    if (table.UserName(mid) < wanted)
      low = mid + 1;
    else
      high = mid;
  }
  if (low == table.UserCount() || !table.UserName(low).starts_with(wanted))
    return;
  const QModelIndex target = model()->index(low, std::max(0, currentIndex().column()));
  setCurrentIndex(target);
  scrollTo(target);
}

void CrossTableView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTableView::currentChanged(current, previous);
  if (current.isValid())
    Announce(current.row(), current.column());
  else
    Announce(-1, -1);
}

void CrossTableView::Announce(int row, int column) {
  if (row == announced_row_ && column == announced_column_)
    return;
  announced_row_ = row;
  announced_column_ = column;
  emit cellSelected(row, column);
}

void CrossTableView::updateGeometries() {
  QTableView::updateGeometries();
  // The row caption sits in the corner between the headings.
  row_caption_->setGeometry(frameWidth(), frameWidth(),
                            verticalHeader()->isVisible() ? verticalHeader()->width() : 0,
                            horizontalHeader()->isVisible() ? horizontalHeader()->height() : 0);
  row_caption_->raise();
}

}  // namespace tovra::client::widgets
