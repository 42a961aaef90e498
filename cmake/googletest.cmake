# Provides GTest::gtest and GTest::gtest_main.
find_package(GTest REQUIRED)
