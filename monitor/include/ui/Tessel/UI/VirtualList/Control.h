#pragma once

// The list of every window: a view over the row keys of a source, in display order. Each cell's
// text, image and font is asked of a column object when the view paints, under the source's lock,
// and a key that vanished since the last update gives an empty cell. The control sorts the rows by
// one column at a time (header clicks flip the column's direction), keeps the selected row across
// re-reads by key, and re-reads the keys only when their set changed. GUI thread only.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/core/noncopyable.hpp>

#include <QAbstractTableModel>
#include <QFont>
#include <QHeaderView>
#include <QIcon>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QTreeView>

#include "Tessel/ScopedLock.h"
#include "Tessel/UI/Guard.h"

namespace Tessel {
namespace UI {
namespace VirtualList {

// A supplier of rows: their keys, and the lock of the data that the keys point into.
template <class Key, class KeyVector = std::vector<Key>>
class Source : private boost::noncopyable {
public:
    using KeyType = Key;
    using KeyVectorType = KeyVector;

    virtual ~Source() = default;
    // Every current key, in the source's order.
    virtual std::unique_ptr<KeyVector> GetKeys() = 0;
    // The key still names a row.
    virtual bool Exists(const Key& key) = 0;
    // The data's recursive lock.
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
};

// What a column tells about one cell: a text or the index of an image of the control's list.
struct DispInfo {
    std::optional<std::u16string> text;
    std::optional<int> image;
};

// What a column gives the list when it is inserted.
struct HeaderItem {
    std::optional<std::u16string> text;
    std::optional<int> image;
    int width = 0;
};

class ListHeader {
public:
    virtual void InsertColumn(int position, const HeaderItem& header) = 0;

protected:
    ~ListHeader() = default;
};

template <class Key>
class BaseColumn : private boost::noncopyable {
public:
    virtual ~BaseColumn() = default;
    // The list position at which the column was inserted.
    virtual int GetIndex() const = 0;
    virtual bool IsAscending() const = 0;
    virtual void SetAscending(bool ascending) = 0;
    // Fills the cell of `key`; the caller holds the source lock and has checked that it exists.
    virtual void GetDispInfo(const Key& key, DispInfo& info) const = 0;
    // In the column's current direction; rows that compare equal are never less.
    virtual bool Less(const Key& a, const Key& b) const = 0;
    virtual void Insert(ListHeader& list, int position) = 0;
    virtual bool IsBold(const Key&) const { return false; }
};

// The kinds of column.
struct TextColumn : private boost::noncopyable {};
struct ImageColumn : private boost::noncopyable {};

template <class Container, class Key, class Kind>
class Column;

// What the two kinds share: the data, the position and the direction. A concrete column orders
// rows as ascending; the descending order mirrors it.
template <class Container, class Key>
class ColumnBase : public BaseColumn<Key> {
public:
    int GetIndex() const override { return position_; }
    bool IsAscending() const override { return ascending_; }
    void SetAscending(bool ascending) override { ascending_ = ascending; }
    bool Less(const Key& a, const Key& b) const override {
        return ascending_ ? LessAscending(a, b) : LessAscending(b, a);
    }

protected:
    explicit ColumnBase(const Container& container) : container_(container) {}
    virtual bool LessAscending(const Key& a, const Key& b) const = 0;

    const Container& container_;
    int position_ = 0;

private:
    bool ascending_ = true;
};

template <class Container, class Key>
class Column<Container, Key, TextColumn> : public ColumnBase<Container, Key>, public TextColumn {
public:
    Column(const Container& container, std::u16string header, int width)
        : ColumnBase<Container, Key>(container), header_(std::move(header)), width_(width) {}

    virtual std::u16string GetText(const Key& key) const = 0;

    void GetDispInfo(const Key& key, DispInfo& info) const override { info.text = GetText(key); }
    void Insert(ListHeader& list, int position) override {
        list.InsertColumn(position, HeaderItem{header_, std::nullopt, width_});
        this->position_ = position;
    }

private:
    std::u16string header_;
    int width_;
};

template <class Container, class Key>
class Column<Container, Key, ImageColumn> : public ColumnBase<Container, Key>, public ImageColumn {
public:
    Column(const Container& container, int headerImage, int width)
        : ColumnBase<Container, Key>(container), headerImage_(headerImage), width_(width) {}

    virtual int GetImage(const Key& key) const = 0;

    void GetDispInfo(const Key& key, DispInfo& info) const override { info.image = GetImage(key); }
    void Insert(ListHeader& list, int position) override {
        list.InsertColumn(position, HeaderItem{std::nullopt, headerImage_, width_});
        this->position_ = position;
    }

private:
    int headerImage_;
    int width_;
};

// True when the two vectors do not hold the same keys, whatever their order: the current keys are
// in display order, the fresh ones in the source's.
template <class KeyVector>
bool KeySetsDiffer(const KeyVector& current, const KeyVector& fresh) {
    if (current.size() != fresh.size()) return true;
    KeyVector a(current), b(fresh);
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return a != b;
}

template <class SourceT>
class Control : public QTreeView, private ListHeader {
public:
    using Key = typename SourceT::KeyType;
    using KeyVector = typename SourceT::KeyVectorType;
    using ColumnPtr = std::shared_ptr<BaseColumn<Key>>;

    explicit Control(QWidget* parent = nullptr) : QTreeView(parent), model_(new Model(*this)) {
        setModel(model_);
        setRootIsDecorated(false);
        setItemsExpandable(false);
        setUniformRowHeights(true);
        setAllColumnsShowFocus(true);
        setSelectionBehavior(QAbstractItemView::SelectRows);
        setSelectionMode(QAbstractItemView::SingleSelection);
        setEditTriggers(QAbstractItemView::NoEditTriggers);
        setSortingEnabled(false);
        setIconSize(QSize(16, 16));
        header()->setStretchLastSection(false);
        header()->setSectionsMovable(false);
        header()->setSectionsClickable(true);
        QObject::connect(header(), &QHeaderView::sectionClicked, this,
                         [this](int section) { Guard(this, [this, section] { SortByColumn(section); }); });
    }

    // The source stays the owner's and outlives the control.
    void SetSource(SourceT* source) { source_ = source; }
    SourceT* GetSource() const { return source_; }

    // The images that image columns and headers name by index.
    void SetImageList(std::vector<QIcon> images) { images_ = std::move(images); }
    const std::vector<QIcon>& GetImageList() const { return images_; }

    // Appends a column: inserted into the list at the next position, with its header and width.
    void AddColumn(const ColumnPtr& column) {
        auto columns = std::make_shared<std::vector<ColumnPtr>>(*columns_);
        columns->push_back(column);
        column->Insert(*this, static_cast<int>(columns->size()) - 1);
        columns_ = std::move(columns);
        RedrawItems();
    }

    std::size_t GetColumnCount() const { return columns_->size(); }
    ColumnPtr GetColumn(std::size_t index) const { return columns_->at(index); }

    // The column that orders the next update; 0 until set.
    void SetSortColumn(std::size_t index) { sortColumn_ = index; }
    std::size_t GetSortColumn() const { return sortColumn_; }

    // Re-reads, sorts and shows every row, keeping the selection on its key. The caller holds the
    // source lock. A failing GetKeys or Less leaves the previous keys in place.
    void Update() {
        const std::optional<Key> selected = GetSelectedKey();
        std::shared_ptr<KeyVector> fresh(source_->GetKeys());
        const auto columns = columns_;
        if (sortColumn_ < columns->size()) {
            const BaseColumn<Key>& column = *(*columns)[sortColumn_];
            std::stable_sort(fresh->begin(), fresh->end(),
                             [&column](const Key& a, const Key& b) { return column.Less(a, b); });
        }
        model_->Reset([&] { keys_.swap(fresh); });
        if (selected) AdjustSelectedItem(*selected, *keys_);
    }

    // Update when the set of keys changed, else only a redraw, which keeps the row order.
    void Refresh() {
        ScopedLock<SourceT> lock(*source_);
        const std::unique_ptr<KeyVector> fresh = source_->GetKeys();
        if (!keys_ || IsKeySetChanged(*keys_, *fresh)) {
            Update();
        } else {
            RedrawItems();
        }
    }

    // Asks the view to paint every cell again.
    void RedrawItems() {
        const int rows = model_->rowCount(), columns = model_->columnCount();
        if (rows > 0 && columns > 0) emit model_->dataChanged(model_->index(0, 0), model_->index(rows - 1, columns - 1));
    }

    // Selects and makes current the row of `key` in `keys` (the shown keys), else row 0.
    void AdjustSelectedItem(const Key& key, const KeyVector& keys) {
        if (keys.empty()) return;
        const auto found = std::find(keys.begin(), keys.end(), key);
        const int row = found == keys.end() ? 0 : static_cast<int>(found - keys.begin());
        selectionModel()->setCurrentIndex(model_->index(row, 0),
                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    // Tells the view that the number of keys changed.
    void ResetItemCount() {
        model_->Reset([] {});
    }

    virtual bool IsKeySetChanged(const KeyVector& current, const KeyVector& fresh) const = 0;

    // The shown keys, in display order; null before the first update.
    std::shared_ptr<const KeyVector> GetKeys() const { return keys_; }

    // The first selected row, or -1.
    int GetSelectedRow() const {
        int row = -1;
        for (const QModelIndex& index : selectionModel()->selectedRows())
            if (row < 0 || index.row() < row) row = index.row();
        return row;
    }

    // A report list brings rows into view; a click on a cell wider than the list must not slide
    // the columns sideways, as QTreeView would.
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override {
        QScrollBar* bar = horizontalScrollBar();
        const int x = bar->value();
        QTreeView::scrollTo(index, hint);
        bar->setValue(x);
    }

    std::optional<Key> GetSelectedKey() const {
        const int row = GetSelectedRow();
        if (row < 0 || !keys_ || static_cast<std::size_t>(row) >= keys_->size()) return std::nullopt;
        return (*keys_)[static_cast<std::size_t>(row)];
    }

private:
    class Model : public QAbstractTableModel {
    public:
        explicit Model(Control& control) : QAbstractTableModel(&control), control_(control) {}

        int rowCount(const QModelIndex& parent = QModelIndex()) const override {
            return parent.isValid() || !control_.keys_ ? 0 : static_cast<int>(control_.keys_->size());
        }
        int columnCount(const QModelIndex& parent = QModelIndex()) const override {
            return parent.isValid() ? 0 : static_cast<int>(control_.headers_.size());
        }
        QVariant data(const QModelIndex& index, int role) const override {
            return index.isValid() ? control_.CellData(index.row(), index.column(), role) : QVariant();
        }
        QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
            return orientation == Qt::Horizontal ? control_.HeaderData(section, role) : QVariant();
        }
        Qt::ItemFlags flags(const QModelIndex& index) const override {
            if (!index.isValid()) return Qt::NoItemFlags;
            return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
        }

        template <class Change>
        void Reset(Change change) {
            beginResetModel();
            change();
            endResetModel();
        }
        template <class Change>
        void InsertColumn(int position, Change change) {
            beginInsertColumns(QModelIndex(), position, position);
            change();
            endInsertColumns();
        }

    private:
        Control& control_;
    };

    void InsertColumn(int position, const HeaderItem& header) override {
        model_->InsertColumn(position, [&] { headers_.insert(headers_.begin() + position, header); });
        this->header()->resizeSection(position, header.width);
    }

    // The header click: the clicked column orders the rows, in the direction opposite to its
    // last; a failure restores both.
    void SortByColumn(int section) {
        if (section < 0 || static_cast<std::size_t>(section) >= columns_->size()) return;
        const std::size_t previous = sortColumn_;
        BaseColumn<Key>& column = *(*columns_)[static_cast<std::size_t>(section)];
        const bool ascending = column.IsAscending();
        sortColumn_ = static_cast<std::size_t>(section);
        column.SetAscending(!ascending);
        try {
            ScopedLock<SourceT> lock(*source_);
            Update();
        } catch (...) {
            column.SetAscending(ascending);
            sortColumn_ = previous;
            throw;
        }
    }

    QVariant CellData(int row, int column, int role) const {
        if (role != Qt::DisplayRole && role != Qt::DecorationRole && role != Qt::FontRole) return {};
        const auto columns = columns_;
        if (!source_ || !keys_ || row < 0 || static_cast<std::size_t>(row) >= keys_->size() || column < 0 ||
            static_cast<std::size_t>(column) >= columns->size())
            return {};
        const Key key = (*keys_)[static_cast<std::size_t>(row)];
        try {
            ScopedLock<SourceT> lock(*source_);
            if (!source_->Exists(key)) return {};
            const BaseColumn<Key>& cell = *(*columns)[static_cast<std::size_t>(column)];
            if (role == Qt::FontRole) {
                if (!cell.IsBold(key)) return {};
                QFont bold = font();
                bold.setBold(true);
                return bold;
            }
            DispInfo info;
            cell.GetDispInfo(key, info);
            if (role == Qt::DisplayRole && info.text) return QString::fromStdU16String(*info.text);
            if (role == Qt::DecorationRole && info.image) return Image(*info.image);
        } catch (...) {
            // A cell that cannot be read stays empty; painting goes on.
        }
        return {};
    }

    QVariant HeaderData(int section, int role) const {
        if (section < 0 || static_cast<std::size_t>(section) >= headers_.size()) return {};
        const HeaderItem& item = headers_[static_cast<std::size_t>(section)];
        if (role == Qt::DisplayRole && item.text) return QString::fromStdU16String(*item.text);
        if (role == Qt::DecorationRole && item.image) return Image(*item.image);
        return {};
    }

    QVariant Image(int index) const {
        if (index < 0 || static_cast<std::size_t>(index) >= images_.size()) return {};
        return images_[static_cast<std::size_t>(index)];
    }

    Model* model_;
    SourceT* source_ = nullptr;
    std::vector<QIcon> images_;
    std::vector<HeaderItem> headers_;
    std::shared_ptr<const std::vector<ColumnPtr>> columns_ = std::make_shared<const std::vector<ColumnPtr>>();
    std::size_t sortColumn_ = 0;
    std::shared_ptr<KeyVector> keys_;
};

}  // namespace VirtualList
}  // namespace UI
}  // namespace Tessel
