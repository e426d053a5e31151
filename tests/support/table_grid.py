"""The grid of every table of an HTML document as a browser lays it out:
cells placed row by row, skipping the slots that row spans from above hold.
Prints one line per table in the order the tables open: "ROWSxCOLUMNS", or
the rows whose widths disagree and the row spans that run past the table."""
import sys
from html.parser import HTMLParser


class Table:
    def __init__(self):
        self.rows = []      # occupied columns per row
        self.pending = {}   # (row, column) held by a row span from above
        self.row = -1
        self.column = 0
        self.problems = []

    def start_row(self):
        self.row += 1
        self.rows.append(set())
        self.column = 0

    def cell(self, rowspan, colspan):
        if self.row < 0:
            self.start_row()
        occupied = self.rows[self.row]
        while self.column in occupied or (self.row, self.column) in self.pending:
            occupied.add(self.column)
            self.column += 1
        for r in range(rowspan):
            for c in range(colspan):
                if r == 0:
                    occupied.add(self.column + c)
                else:
                    self.pending[(self.row + r, self.column + c)] = True
        self.column += colspan

    def finish(self):
        for (r, c) in self.pending:
            if r < len(self.rows):
                self.rows[r].add(c)
            else:
                self.problems.append("row span past the last row at %d,%d" % (r, c))
        widths = [len(r) for r in self.rows]
        columns = max(widths) if widths else 0
        for i, r in enumerate(self.rows):
            if r != set(range(columns)):
                self.problems.append("row %d holds columns %s of %d" % (i + 1, sorted(r), columns))
        if self.problems:
            return "; ".join(sorted(set(self.problems)))
        return "%dx%d" % (len(self.rows), columns)


class Grid(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack = []
        self.order = []
        self.reports = {}

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "table":
            t = Table()
            self.order.append(t)
            self.stack.append(t)
        elif not self.stack:
            return
        elif tag == "tr":
            self.stack[-1].start_row()
        elif tag in ("td", "th"):
            def number(name):
                try:
                    return max(1, int(a.get(name) or 1))
                except ValueError:
                    return 1
            self.stack[-1].cell(number("rowspan"), number("colspan"))

    def handle_endtag(self, tag):
        if tag == "table" and self.stack:
            t = self.stack.pop()
            self.reports[id(t)] = t.finish()


with open(sys.argv[1], encoding="latin-1") as f:
    g = Grid()
    g.feed(f.read())
    g.close()
for t in g.order:
    print(g.reports.get(id(t), "table never closed"))
