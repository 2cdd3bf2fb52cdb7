#pragma once
// Typed addresses and COM numbers of the small dialogs of the tree and of the base-station plug-in: the checks the
// dialogs make on OK, and the edit with its up-down buttons.
#include <QWidget>
#include <optional>
#include <string>

class QLineEdit;

namespace halvane
{
inline constexpr int kLowestAddress = 1;
inline constexpr int kHighestAddress = 65535;

// The number in the text (surrounding blanks allowed); nothing when it is not a whole number.
std::optional<long long> ParseTypedNumber(const std::string& text);

enum class AddressProblem
{
    None,
    OutOfRange,    // below 1, above 65535, or not a number
    StartAfterEnd, // a range whose first address is above its last
};

AddressProblem CheckAddress(const std::string& text);
AddressProblem CheckAddressRange(const std::string& first, const std::string& last);

// An edit for one number with up-down buttons that stay within 1..65535.
class AddressEdit : public QWidget
{
    Q_OBJECT
  public:
    explicit AddressEdit(int value, QWidget* parent = nullptr);
    std::string Text() const;
    void SetText(const std::string& text);
    int Value() const; // 0 when the text is not a number in range
    QLineEdit* Edit() const { return m_edit; }

  private:
    void step(int delta);
    QLineEdit* m_edit;
};
} // namespace halvane
