#pragma once
#include <string>
#include <vector>

// The rows of the recovery dialog: one per serial text, the newest on top.
class RecoveryList
{
  public:
    struct Row
    {
        std::string serial;
        std::string ip;
    };
    // False when a row with the serial is already there (its address stays).
    bool Add(const std::string& serial, const std::string& ip);
    const std::vector<Row>& Rows() const { return m_rows; }

  private:
    std::vector<Row> m_rows;
};
