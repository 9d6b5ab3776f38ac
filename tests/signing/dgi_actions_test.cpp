// The table of DGI's actions: its lookup, with the prefix rule, and its rows
// against the local DGI service's own table, written apart from it.
#include <gtest/gtest.h>

#include <string>

#include "signing/dgi_actions.h"
#include "simulator/tables.h"

namespace {

TEST(DgiActions, NameSelectsTheFirstRowItBeginsWith) {
  struct Case {
    std::string name;
    const char* row;  // null: none
  } cases[] = {
      {"sobre", "sobre"},     {"SOBRE", "sobre"},     {"sobre   ", "sobre"},  {"sobrexyz", "sobre"},
      {"StatCFE", "statcfe"}, {"statrep", "statrep"}, {"DIACFE", "diacfe"},  {"envios", "envios"},
      {"", nullptr},          {"sobr", nullptr},      {" sobre", nullptr},   {"stat", nullptr},
      {"xsobre", nullptr},    {"sobr\xC9", nullptr},
  };
  for (const auto& c : cases) {
    const xc::DgiAction* row = xc::findDgiAction(c.name);
    if (c.row == nullptr) {
      EXPECT_EQ(row, nullptr) << c.name;
    } else {
      ASSERT_NE(row, nullptr) << c.name;
      EXPECT_EQ(row->action, c.row) << c.name;
    }
  }
}

// No action name begins with another's: the order of the rows never decides.
TEST(DgiActions, NoActionNameBeginsWithAnother) {
  for (const auto& a : xc::dgiActions())
    for (const auto& b : xc::dgiActions())
      if (&a != &b) {
        EXPECT_FALSE(a.action.starts_with(b.action)) << a.action << " " << b.action;
      }
}

TEST(DgiActions, RowsAgreeWithTheLocalServicesTable) {
  ASSERT_EQ(xc::dgiActions().size(), std::size(dgi::kOperations));
  for (const auto& row : xc::dgiActions()) {
    SCOPED_TRACE(std::string(row.action));
    const dgi::Operation* op = nullptr;
    for (const auto& o : dgi::kOperations)
      if (o.action == row.action) op = &o;
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(row.operation, "dgi:" + std::string(op->element));
    EXPECT_EQ(row.soapAction, op->soapAction);
    const bool reception = op->service == dgi::Service::kReception;
    EXPECT_EQ(row.endpoint == xc::DgiEndpoint::kReception, reception);
    EXPECT_EQ(row.group == xc::kReceptionGroup, reception);
    EXPECT_EQ(row.escaped, reception);
    EXPECT_EQ(row.answerOf(xc::Edition::kXcrypto), op->answer);
    // The operation names end the SOAP actions.
    EXPECT_TRUE(row.soapAction.ends_with(row.operation.substr(row.operation.find('.'))));
  }
  EXPECT_EQ(xc::findDgiAction("diacfe")->answerOf(xc::Edition::kXcrypto5), "Ackconsultacferecibidos");
  for (const auto& row : xc::dgiActions())
    if (row.action != "diacfe") {
      EXPECT_EQ(row.answerOf(xc::Edition::kXcrypto5), row.answer) << row.action;
    }
}

}  // namespace
