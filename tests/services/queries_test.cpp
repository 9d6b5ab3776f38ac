// The seven DGI queries: their request fragments byte for byte as received,
// and the values taken out of the issuer registry's answer.
#include <gmock/gmock.h>

#include <cmath>
#include <functional>

#include "services/queries.h"
#include "services_fixture.h"

namespace svctest {
namespace {

using std::chrono::day;
using std::chrono::month;
using std::chrono::year;
using std::chrono::year_month_day;

class QueriesTest : public ServicesTest {
 protected:
  // registry makes DGI answer the issuer registry with `inside` in Rucemisoresmail.
  static void registry(const std::string& inside) {
    answer(soapResponse("<Rucemisoresmail>" + inside + "</Rucemisoresmail>"));
  }
};

TEST_F(QueriesTest, EachQueryCarriesItsFragmentAloneInItsOperation) {
  struct Case {
    std::string name;
    xc::Edition edition;
    std::function<std::string()> ask;  // the query; DGI's empty answer gives it no result
    std::string soapAction;  // after the prefix
    std::string carried;     // payload prefix, fragment, payload suffix
  } cases[] = {
      {"xRutMail", xc::Edition::kXcrypto, [] { return xc::xRutMail("  214563210012  "); },
       "AWS_eFactura_Consultas.EFACCONSULTARRUCEMISORES",
       "<dgi:Consultarucemisores><dgi:Filtro_eFacDocNro>214563210012</dgi:Filtro_eFacDocNro>"
       "<dgi:Filtro_eFacDenominacion></dgi:Filtro_eFacDenominacion>"
       "<dgi:Filtro_eFacRUCEmisorAudFchHora>2013-05-20T15:18:58Z</dgi:Filtro_eFacRUCEmisorAudFchHora>"
       "</dgi:Consultarucemisores>"},
      {"xRutFecha", xc::Edition::kXcrypto, [] { return xc::xRutFecha("214563210012") ? std::string("a date") : std::string(); },
       "AWS_eFactura_Consultas.EFACCONSULTARRUCEMISORES",
       "<dgi:Consultarucemisores><dgi:Filtro_eFacDocNro>214563210012</dgi:Filtro_eFacDocNro>"
       "<dgi:Filtro_eFacDenominacion></dgi:Filtro_eFacDenominacion>"
       "<dgi:Filtro_eFacRUCEmisorAudFchHora>2013-05-20T15:18:58Z</dgi:Filtro_eFacRUCEmisorAudFchHora>"
       "</dgi:Consultarucemisores>"},
      {"xStatCFE", xc::Edition::kXcrypto, [] { return xc::xStatCFE(101, "  A ", 1234); },
       "AWS_eFactura_Consultas.EFACCONSULTARESTADOCFE",
       "<dgi:Cfeid><dgi:TipoCFE>101</dgi:TipoCFE><dgi:Serie>A</dgi:Serie><dgi:Nro>1234</dgi:Nro></dgi:Cfeid>"},
      {"xEnviosCFE", xc::Edition::kXcrypto, [] { return xc::xEnviosCFE(111.6, "B", 7.4); },
       "AWS_eFactura_Consultas.EFACCONSULTARENVIOSCFE",
       "<dgi:Cfeid><dgi:TipoCFE>112</dgi:TipoCFE><dgi:Serie>B</dgi:Serie><dgi:Nro>7</dgi:Nro></dgi:Cfeid>"},
      {"xStatRep", xc::Edition::kXcrypto, [] { return xc::xStatRep(" 2024-05-01 ", " 3 "); },
       "AWS_eFactura_Consultas.EFACCONSULTARENVIOSREPORTE",
       "<dgi:Consultaenviosreporte><dgi:FechaResumen>2024-05-01</dgi:FechaResumen><dgi:Secuencia>3</dgi:Secuencia>"
       "<dgi:IdEmisor>0</dgi:IdEmisor></dgi:Consultaenviosreporte>"},
      {"xRespRep", xc::Edition::kXcrypto, [] { return xc::xRespRep(" 123 "); },
       "AWS_eFactura_Consultas.EFACCONSULTARRESPUESTAREPORTE",
       "<dgi:Consultarespuestareporte><dgi:IdReceptor> 123 </dgi:IdReceptor></dgi:Consultarespuestareporte>"},
      {"xDiaCFE", xc::Edition::kXcrypto, [] { return xc::xDiaCFE(" 214563210012", 111, " 2024-05-01", "2024-05-31 "); },
       "AWS_eFactura_Consultas.EFACCONSULTARCFERECIBIDOS",
       "<dgi:Consultacferecibidos><dgi:RUCEmisor> 214563210012</dgi:RUCEmisor><dgi:TipoCFE>111</dgi:TipoCFE>"
       "<dgi:Serie>A</dgi:Serie><dgi:Nro>0</dgi:Nro><dgi:FechaDesde>2024-05-01</dgi:FechaDesde>"
       "<dgi:FechaHasta>2024-05-31</dgi:FechaHasta></dgi:Consultacferecibidos>"},
      {"xDiaCFE xcrypto5", xc::Edition::kXcrypto5, [] { return xc::xDiaCFE("214563210012", 101, "2024-05-01", "2024-05-31"); },
       "AWS_eFactura_Consultas.EFACCONSULTARCFERECIBIDOS",
       "<dgi:Consultacferecibidos><dgi:RUCEmisor>214563210012</dgi:RUCEmisor><dgi:TipoCFE>101</dgi:TipoCFE>"
       "<dgi:Serie></dgi:Serie><dgi:Nro>0</dgi:Nro><dgi:FechaDesde>2024-05-01</dgi:FechaDesde>"
       "<dgi:FechaHasta>2024-05-31</dgi:FechaHasta></dgi:Consultacferecibidos>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    xc::selectEdition(c.edition);
    dgi().clear();
    EXPECT_EQ(c.ask(), "");
    auto got = dgi().requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].path, kConsultationPath);
    EXPECT_EQ(got[0].header("soapaction"), "\"http://dgi.gub.uyaction/" + c.soapAction + "\"");
    // The fragment sits between the operation element's tags, nothing else around it.
    const std::string& body = got[0].body;
    size_t at = body.find(c.carried);
    ASSERT_NE(at, std::string::npos) << body;
    EXPECT_EQ(body[at - 1], '>');
    EXPECT_EQ(body.compare(at + c.carried.size(), 2, "</"), 0);
  }
}

TEST_F(QueriesTest, NumberTextRoundsToTheNearestWhole) {
  struct Case {
    double value;
    std::string want;
  } cases[] = {{101, "101"}, {7.5, "8"},  {7.49, "7"},   {-3.2, "-3"},          {0, "0"},
               {-0.4, "0"},  {1e300, "9000000000000000000"}, {std::nan(""), "0"}, {1e-9, "0"}};
  for (const auto& c : cases) EXPECT_EQ(xc::numberText(c.value), c.want) << c.value;
}

TEST_F(QueriesTest, RutMailAndStartDate) {
  registry("<MAIL>factura@empresa.com.uy</MAIL><FECHA_INICIO>2010-03-15</FECHA_INICIO>");
  EXPECT_EQ(xc::xRutMail("214563210012"), "factura@empresa.com.uy");
  EXPECT_EQ(xc::xRutFecha("214563210012"), xc::Date(year_month_day{year(2010), month(3), day(15)}));
  registry("<FECHA_INICIO>2010-03-15T00:00:00-03:00</FECHA_INICIO>");
  EXPECT_EQ(xc::xRutFecha("214563210012"), xc::Date(year_month_day{year(2010), month(3), day(15)}));
  EXPECT_EQ(xc::xRutMail("214563210012"), "");  // no MAIL
}

// The start date is read by position; characters that make no calendar date
// give the empty date (they once gave a date that did not exist).
TEST_F(QueriesTest, StartDateThatIsNoCalendarDateIsEmpty) {
  struct Case {
    std::string start;
    xc::Date want;
  } cases[] = {
      {"2010-13-01", std::nullopt},
      {"2011-02-30", std::nullopt},
      {"2010-00-10", std::nullopt},
      {"2010-04-31", std::nullopt},
      {"2010", std::nullopt},
      {"T2010-01-01", std::nullopt},
      {"", std::nullopt},
      {"2012-02-29", year_month_day{year(2012), month(2), day(29)}},
      {"2010/ 7/ 9", year_month_day{year(2010), month(7), day(9)}},
  };
  for (const auto& c : cases) {
    registry("<FECHA_INICIO>" + c.start + "</FECHA_INICIO>");
    EXPECT_EQ(xc::xRutFecha("214563210012"), c.want) << c.start;
  }
}

TEST_F(QueriesTest, TaxNumberThatIsNotDigitsSendsNothing) {
  for (std::string ruc : {"", "   ", "RUC214563210012", " x1"}) {
    EXPECT_EQ(xc::xRutMail(ruc), "") << ruc;
    EXPECT_EQ(xc::xRutFecha(ruc), std::nullopt) << ruc;
  }
  EXPECT_TRUE(dgi().requests().empty());
  EXPECT_TRUE(messages.lines.empty());
}

TEST_F(QueriesTest, EmptyAnswerGivesEmptyResults) {
  answer("");
  EXPECT_EQ(xc::xRutMail("214563210012"), "");
  EXPECT_EQ(xc::xRutFecha("214563210012"), std::nullopt);
  EXPECT_EQ(xc::xStatCFE(101, "A", 1), "");
  xc::xCrypClose();
  EXPECT_EQ(xc::xDiaCFE("214563210012", 101, "2024-05-01", "2024-05-31"), "");
  EXPECT_EQ(dgi().requests().size(), 3u);
}

}  // namespace
}  // namespace svctest
