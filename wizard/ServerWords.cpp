#include "wizard/ServerWords.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QTabWidget>
#include <QVariant>
#include <QWidget>

namespace dbshift::wizard {

namespace {

constexpr const char* kGiven = "dbshiftGivenText";
constexpr const char* kShown = "dbshiftShownText";

// One widget's text through `get`/`set`, reworded from the text it was given.
template <typename Get, typename Set>
void Reword(QWidget& w, ServerTarget target, Get get, Set set) {
  const QString now = get();
  const QVariant shown = w.property(kShown);
  // A text the code set since the last rewording is the given one now.
  if (!shown.isValid() || shown.toString() != now) w.setProperty(kGiven, now);
  const QString given = w.property(kGiven).toString();
  const QString spoken = QString::fromStdString(SpokenOf(target, given.toStdString()));
  if (spoken != now) set(spoken);
  w.setProperty(kShown, spoken);
}

}  // namespace

void SpeakOfServer(QWidget& root, ServerTarget target) {
  Reword(root, target, [&] { return root.windowTitle(); }, [&](const QString& t) { root.setWindowTitle(t); });
  for (QLabel* l : root.findChildren<QLabel*>())
    Reword(*l, target, [&] { return l->text(); }, [&](const QString& t) { l->setText(t); });
  for (QAbstractButton* b : root.findChildren<QAbstractButton*>())
    Reword(*b, target, [&] { return b->text(); }, [&](const QString& t) { b->setText(t); });
  for (QGroupBox* g : root.findChildren<QGroupBox*>())
    Reword(*g, target, [&] { return g->title(); }, [&](const QString& t) { g->setTitle(t); });
  // A tab's caption is kept on its page, the widget it shows.
  for (QTabWidget* tabs : root.findChildren<QTabWidget*>())
    for (int i = 0; i < tabs->count(); ++i)
      if (QWidget* page = tabs->widget(i))
        Reword(*page, target, [&] { return tabs->tabText(i); }, [&](const QString& t) { tabs->setTabText(i, t); });
}

}  // namespace dbshift::wizard
