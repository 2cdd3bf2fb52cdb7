#pragma once
// A batch of X-Y data for the graph control: row 0 the X values, row k the Y values of plot k, one column per point.
#include <cstddef>
#include <vector>

namespace halvane
{

class GraphMatrix
{
  public:
    GraphMatrix() = default;
    GraphMatrix(int rows, int columns) : m_rows(rows), m_columns(columns), m_values(std::size_t(rows) * columns) {}

    int rows() const { return m_rows; }
    int columns() const { return m_columns; }
    double& at(int row, int column) { return m_values[std::size_t(row) * m_columns + column]; }
    double at(int row, int column) const { return m_values[std::size_t(row) * m_columns + column]; }
    const double* row(int r) const { return m_values.data() + std::size_t(r) * m_columns; }

    // The first `columns` columns.
    GraphMatrix leftColumns(int columns) const
    {
        GraphMatrix m(m_rows, columns);
        for (int r = 0; r < m_rows; ++r)
            for (int c = 0; c < columns; ++c)
                m.at(r, c) = at(r, c);
        return m;
    }

  private:
    int m_rows = 0;
    int m_columns = 0;
    std::vector<double> m_values;
};

} // namespace halvane
