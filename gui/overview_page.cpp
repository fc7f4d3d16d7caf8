// The overview tab: the campaigns' rules and an example of what they pay,
// as fixed monospaced text.
#include "gui/overview_page.h"

#include <QLayout>
#include <QStringList>

#include "gui/modern_widgets.h"

namespace campaign_desk::gui {
namespace {

// Columns a character takes in a monospaced CJK font (wide from the CJK
// blocks on, which includes the emoji).
int display_width(const QString& text) {
  // toUcs4() yields whole code points, so an emoji stored as two UTF-16 units is counted once, as
  // 2 columns. Box-drawing marks such as ├ and signs such as ≥ lie below 0x2E80 and take 1.
  int width = 0;
  for (const char32_t code : text.toUcs4()) width += code >= 0x2E80 ? 2 : 1;
  return width;
}

// Fills by columns rather than characters: the line "  活动 2: Uptime Campaign" has 23 characters
// but takes 25 columns, so 36 spaces bring it to 61. The max keeps a line already wider than the
// width from asking for a negative count; it comes back unchanged.
QString padded(const QString& line, int width) {
  return line + QString(std::max(0, width - display_width(line)), QLatin1Char(' '));
}

QString overview_text() {
  constexpr int kWidth = 61;
  const QStringList lines = {
      QString(),
      QString(),
      padded(QStringLiteral("  🏆 同时参与两个活动,收益最大化!"), kWidth),
      QString(),
      QString(kWidth, QLatin1Char(' ')),
      padded(QStringLiteral("  活动 1: Maker Points"), kWidth),
      padded(QStringLiteral("  ├─ 挂单超过 3 秒获得积分"), kWidth),
      padded(QStringLiteral("  ├─ 0-10 bps: 100% 积分"), kWidth),
      padded(QStringLiteral("  └─ 单边即可获得积分"), kWidth),
      QString(kWidth, QLatin1Char(' ')),
      padded(QStringLiteral("  活动 2: Uptime Campaign"), kWidth),
      padded(QStringLiteral("  ├─ 每月 500 万代币池"), kWidth),
      padded(QStringLiteral("  ├─ 必须 **双边挂单** (bid + ask)"), kWidth),
      padded(QStringLiteral("  ├─ 价格必须 ≤10 bps"), kWidth),
      padded(QStringLiteral("  ├─ 每小时 ≥30 分钟在线"), kWidth),
      padded(QStringLiteral("  └─ 订单上限：2 BTC/边"), kWidth),
      QString(59, QLatin1Char(' ')),
      padded(QStringLiteral("  ✅ 最佳策略："), kWidth),
      padded(QStringLiteral("  ├─ 双边挂单 (0-10 bps)"), kWidth),
      padded(QStringLiteral("  ├─ 保持 70%+ 在线时间"), kWidth),
      padded(QStringLiteral("  ├─ 订单大小：2 BTC (最大上限)"), kWidth),
      padded(QStringLiteral("  └─ 100% 积分 × 1.0x 倍率 = 双倍收益！"), kWidth),
      QString(),
      QString(),
      QStringLiteral("💰 收益计算示例（单账户每小时）："),
      QStringLiteral("  ├─ Maker Points: 100,000 × 2 (双边) × 100% = 200,000 分"),
      QStringLiteral("  ├─ Uptime: (2 BTC / 2) × 1.0x = 1.0 Maker Hours"),
      QStringLiteral("  └─ 多账户（5个）：×5 = 1,000,000 分/小时 + 5 Maker Hours/小时"),
  };
  QString text;
  // Each line gets its newline, the last one too, so the eight spaces appended below stand on a
  // line of their own.
  for (const auto& line : lines) text += line + QLatin1Char('\n');
  return text + QString(8, QLatin1Char(' '));
}

}  // namespace

OverviewPage::OverviewPage(ModernFrame* container) {
  // The page keeps no pointer to what it builds: the card is made under the container and joins
  // its layout, which must be set before this constructor runs.
  ModernFrame* card = create_card(container, QStringLiteral("🎯 双吃活动说明"), overview_text(), 22, true);
  container->layout()->addWidget(card);
}

}  // namespace campaign_desk::gui
