"""Reads a spreadsheet with openpyxl and compares it with a tab-separated table: one sheet named
ProcessorData, the titles in the first row, every cell a text equal to the table's (an empty text may be
a blank cell). Prints OK or the first difference."""
import sys

import openpyxl


def main(xlsx, tsv):
    with open(tsv, encoding="utf-8") as f:
        want = [line.rstrip("\n").split("\t") for line in f]
    book = openpyxl.load_workbook(xlsx)
    if book.sheetnames != ["ProcessorData"]:
        return "sheets %r" % book.sheetnames
    sheet = book["ProcessorData"]
    if sheet.max_row != len(want):
        return "rows %d, expected %d" % (sheet.max_row, len(want))
    if sheet.max_column != len(want[0]):
        return "columns %d, expected %d" % (sheet.max_column, len(want[0]))
    for r, row in enumerate(want, start=1):
        for c, text in enumerate(row, start=1):
            cell = sheet.cell(row=r, column=c)
            if cell.value is None and text == "":
                continue
            if cell.data_type != "s":
                return "cell %s is not text (%s)" % (cell.coordinate, cell.data_type)
            if cell.value != text:
                return "cell %s is %r, expected %r" % (cell.coordinate, cell.value, text)
    return "OK"


if __name__ == "__main__":
    print(main(sys.argv[1], sys.argv[2]))
