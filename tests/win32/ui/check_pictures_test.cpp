// The check pictures as the stub carries them: bitmaps 109 and 110 loaded
// from the built stub's resources, pixel by pixel.
#include <gtest/gtest.h>
#include <windows.h>

#include <set>
#include <string>
#include <utility>

#include "resource_ids.h"

namespace quolvera {
namespace {

// The stub's path on the build machine, seen through Wine's Z: drive.
std::string StubPath() {
  std::string path = "Z:";
  for (const char* p = QUOLVERA_STUB; *p; ++p) path += *p == '/' ? '\\' : *p;
  return path;
}

using Pixel = std::pair<int, int>;  // column, row from the top-left

std::set<Pixel> TickPixels() {
  const struct {
    int row;
    std::initializer_list<int> columns;
  } rows[] = {{6, {13}},        {7, {12, 13}}, {8, {7, 11, 12, 13}}, {9, {7, 8, 10, 11, 12}}, {10, {7, 8, 9, 10, 11}},
              {11, {8, 9, 10}}, {12, {9}}};
  std::set<Pixel> pixels;
  for (const auto& r : rows) {
    for (int column : r.columns) pixels.insert({column, r.row});
  }
  return pixels;
}

bool OnOutline(int x, int y) {
  const bool in_box = x >= 5 && x <= 15 && y >= 4 && y <= 14;
  return in_box && (x == 5 || x == 15 || y == 4 || y == 14);
}

class CheckPicturesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stub_ = LoadLibraryExA(StubPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_TRUE(stub_) << StubPath();
  }
  void TearDown() override {
    if (stub_) FreeLibrary(stub_);
  }
  // Checks every pixel of the bitmap against the outline and the tick.
  void ExpectPicture(int id, const std::set<Pixel>& tick) {
    HBITMAP bitmap = static_cast<HBITMAP>(LoadImageA(stub_, MAKEINTRESOURCEA(id), IMAGE_BITMAP, 0, 0, 0));
    ASSERT_TRUE(bitmap) << id;
    BITMAP info;
    ASSERT_TRUE(GetObjectA(bitmap, sizeof info, &info));
    EXPECT_EQ(info.bmWidth, 20);
    EXPECT_EQ(info.bmHeight, 20);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    for (int y = 0; y < 20; ++y) {
      for (int x = 0; x < 20; ++x) {
        COLORREF expected = RGB(255, 255, 255);
        if (OnOutline(x, y)) expected = RGB(128, 128, 128);
        if (tick.count({x, y})) expected = RGB(0, 0, 0);
        EXPECT_EQ(GetPixel(dc, x, y), expected) << "bitmap " << id << " column " << x << " row " << y;
      }
    }
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bitmap);
  }
  // The resource's own header: 20 x 20 pixels of 4 bits, 16 colours, stored
  // run-length encoded.
  void ExpectSixteenColours(int id) {
    HRSRC found = FindResourceA(stub_, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(2));  // RT_BITMAP
    ASSERT_TRUE(found);
    const auto* header = static_cast<const BITMAPINFOHEADER*>(LockResource(LoadResource(stub_, found)));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->biWidth, 20);
    EXPECT_EQ(header->biHeight, 20);
    EXPECT_EQ(header->biBitCount, 4);
    EXPECT_EQ(header->biCompression, static_cast<DWORD>(BI_RLE4));
  }
  HMODULE stub_ = nullptr;
};

TEST_F(CheckPicturesTest, TheTickedBoxHasTheOutlineAndTheTick) {
  ExpectSixteenColours(IDB_TICKED);
  ExpectPicture(IDB_TICKED, TickPixels());
}

TEST_F(CheckPicturesTest, TheEmptyBoxHasOnlyTheOutline) {
  ExpectSixteenColours(IDB_EMPTY);
  ExpectPicture(IDB_EMPTY, {});
}

TEST(CheckPictureLayoutTest, TheTickLiesInsideTheBox) {
  for (const Pixel& p : TickPixels()) {
    EXPECT_TRUE(p.first > 5 && p.first < 15 && p.second > 4 && p.second < 14) << p.first << "," << p.second;
  }
  EXPECT_EQ(TickPixels().size(), 1u + 2 + 4 + 5 + 5 + 3 + 1);
}

}  // namespace
}  // namespace quolvera
