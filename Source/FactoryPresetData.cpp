/*
 * Holds the factory presets as ready-made XML texts in one table that is built on first use and
 * then shared. Each entry pairs a name with a full document listing the same ten parameters in
 * alphabetical order, so a preset leaves none of them to whatever was set before. Bypass is 0, mix
 * is 100 and makeup is the same near-zero value throughout; the presets differ in the other
 * settings. Nothing here parses or checks the text.
 */
#include "FactoryPresetData.h"

namespace FactoryPresetData
{
    // Returns the presets in table order, with "Init" first. The result is a reference to a
    // constant vector that is never resized, so references and pointers to its entries stay valid
    // until the program's static objects are destroyed. The name and xml pointers refer to string
    // literals and so outlive even the vector, which makes a copied Entry cheap and free of
    // ownership.
    const std::vector<Entry>& getAll()
    {
        // Adjacent literals join into one string, so each line needs its own CR LF, and the comma
        // after the name is vital: without it the name and the XML would merge and xml would be
        // null. Names double as file names, so keep them distinct and valid as such. Odd decimals
        // are single-precision values written out: 10.00000095367432 is the float just above 10,
        // so compare loaded values with a tolerance. The contour values used are 0.0, 1.0 and 2.0,
        // and a filter frequency is stored even where the filter is off.
        static const std::vector<Entry> entries {
            { "Init",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
              "\r\n"
              "<PARAMETERS>\r\n"
              "  <PARAM id=\"attack\" value=\"10.00000095367432\"/>\r\n"
              "  <PARAM id=\"bypass\" value=\"0.0\"/>\r\n"
              "  <PARAM id=\"contour\" value=\"0.0\"/>\r\n"
              "  <PARAM id=\"makeup\" value=\"3.576278686523438e-7\"/>\r\n"
              "  <PARAM id=\"mix\" value=\"100.0\"/>\r\n"
              "  <PARAM id=\"ratio\" value=\"4.0\"/>\r\n"
              "  <PARAM id=\"release\" value=\"99.99999237060547\"/>\r\n"
              "  <PARAM id=\"sidechainFilterEnabled\" value=\"0.0\"/>\r\n"
              "  <PARAM id=\"sidechainFilterHz\" value=\"80.0\"/>\r\n"
              "  <PARAM id=\"threshold\" value=\"-12.0\"/>\r\n"
              "</PARAMETERS>\r\n" },
            { "Transparent Control",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
              "\r\n"
              "<PARAMETERS>\r\n"
              "  <PARAM id=\"attack\" value=\"30.0\"/>\r\n"
              "  <PARAM id=\"bypass\" value=\"0.0\"/>\r\n"
              "  <PARAM id=\"contour\" value=\"0.0\"/>\r\n"
              "  <PARAM id=\"makeup\" value=\"3.576278686523438e-7\"/>\r\n"
              "  <PARAM id=\"mix\" value=\"100.0\"/>\r\n"
              "  <PARAM id=\"ratio\" value=\"2.0\"/>\r\n"
              "  <PARAM id=\"release\" value=\"250.0\"/>\r\n"
              "  <PARAM id=\"sidechainFilterEnabled\" value=\"0.0\"/>\r\n"
              "  <PARAM id=\"sidechainFilterHz\" value=\"80.0\"/>\r\n"
              "  <PARAM id=\"threshold\" value=\"-9.999999046325684\"/>\r\n"
              "</PARAMETERS>\r\n" },
            { "Gentle Glue",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
              "\r\n"
              "<PARAMETERS>\r\n"
              "  <PARAM id=\"attack\" value=\"30.0\"/>\r\n"
              "  <PARAM id=\"bypass\" value=\"0.0\"/>\r\n"
              "  <PARAM id=\"contour\" value=\"1.0\"/>\r\n"
              "  <PARAM id=\"makeup\" value=\"3.576278686523438e-7\"/>\r\n"
              "  <PARAM id=\"mix\" value=\"100.0\"/>\r\n"
              "  <PARAM id=\"ratio\" value=\"2.0\"/>\r\n"
              "  <PARAM id=\"release\" value=\"200.0\"/>\r\n"
              "  <PARAM id=\"sidechainFilterEnabled\" value=\"1.0\"/>\r\n"
              "  <PARAM id=\"sidechainFilterHz\" value=\"60.0\"/>\r\n"
              "  <PARAM id=\"threshold\" value=\"-13.99999904632568\"/>\r\n"
              "</PARAMETERS>\r\n" },
            { "Transient Preserve",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
              "\r\n"
              "<PARAMETERS>\r\n"
              "  <PARAM id=\"attack\" value=\"80.0\"/>\r\n"
              "  <PARAM id=\"bypass\" value=\"0.0\"/>\r\n"
              "  <PARAM id=\"contour\" value=\"0.0\"/>\r\n"
              "  <PARAM id=\"makeup\" value=\"3.576278686523438e-7\"/>\r\n"
              "  <PARAM id=\"mix\" value=\"100.0\"/>\r\n"
              "  <PARAM id=\"ratio\" value=\"2.5\"/>\r\n"
              "  <PARAM id=\"release\" value=\"150.0\"/>\r\n"
              "  <PARAM id=\"sidechainFilterEnabled\" value=\"1.0\"/>\r\n"
              "  <PARAM id=\"sidechainFilterHz\" value=\"100.0\"/>\r\n"
              "  <PARAM id=\"threshold\" value=\"-12.0\"/>\r\n"
              "</PARAMETERS>\r\n" },
            { "Controlled Existence",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
              "\r\n"
              "<PARAMETERS>\r\n"
              "  <PARAM id=\"attack\" value=\"23.60000038146973\"/>\r\n"
              "  <PARAM id=\"bypass\" value=\"0.0\"/>\r\n"
              "  <PARAM id=\"contour\" value=\"2.0\"/>\r\n"
              "  <PARAM id=\"makeup\" value=\"3.576278686523438e-7\"/>\r\n"
              "  <PARAM id=\"mix\" value=\"100.0\"/>\r\n"
              "  <PARAM id=\"ratio\" value=\"1.799999952316284\"/>\r\n"
              "  <PARAM id=\"release\" value=\"319.0\"/>\r\n"
              "  <PARAM id=\"sidechainFilterEnabled\" value=\"1.0\"/>\r\n"
              "  <PARAM id=\"sidechainFilterHz\" value=\"60.0\"/>\r\n"
              "  <PARAM id=\"threshold\" value=\"-22.5\"/>\r\n"
              "</PARAMETERS>\r\n" },
            { "Pumped Up",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
              "\r\n"
              "<PARAMETERS>\r\n"
              "  <PARAM id=\"attack\" value=\"3.0\"/>\r\n"
              "  <PARAM id=\"bypass\" value=\"0.0\"/>\r\n"
              "  <PARAM id=\"contour\" value=\"1.0\"/>\r\n"
              "  <PARAM id=\"makeup\" value=\"3.576278686523438e-7\"/>\r\n"
              "  <PARAM id=\"mix\" value=\"100.0\"/>\r\n"
              "  <PARAM id=\"ratio\" value=\"4.0\"/>\r\n"
              "  <PARAM id=\"release\" value=\"350.0\"/>\r\n"
              "  <PARAM id=\"sidechainFilterEnabled\" value=\"1.0\"/>\r\n"
              "  <PARAM id=\"sidechainFilterHz\" value=\"80.0\"/>\r\n"
              "  <PARAM id=\"threshold\" value=\"-18.5\"/>\r\n"
              "</PARAMETERS>\r\n" },
        };

        // The local static is initialised once, even if several threads make the first call
        // together, and later calls only hand back the reference.
        return entries;
    }
} // namespace FactoryPresetData
