// Channels of the three bands and the first access point's link to the
// transmitter settings.
#include <gtest/gtest.h>

#include <cmath>

#include "model/access_points.h"

namespace korvane {
namespace {

TEST(Channels, CentreFrequenciesAndOccupiedSpectrum) {
  struct Case {
    Channel channel;
    // centre_mhz belongs to the channel number, low and high to the whole occupied block. Channel
    // 44 at 80 MHz has its centre at 5220, while the block 5170 to 5250 is centred on 5210.
    double centre_mhz, low_mhz, high_mhz;
  };
  // The centres rise by 5 MHz per number: 2407 + 5n at 2.4 GHz, 5000 + 5n at 5 GHz and 5950 + 5n
  // at 6 GHz, so channel 37 there lies at 6135.
  const Case cases[] = {
      {{Band::k2_4GHz, 1, 20}, 2412, 2402, 2422},
      {{Band::k2_4GHz, 13, 20}, 2472, 2462, 2482},
      {{Band::k2_4GHz, 6, 40}, 2437, 2427, 2467},   // secondary above
      {{Band::k2_4GHz, 11, 40}, 2462, 2432, 2472},  // secondary below
      {{Band::k5GHz, 36, 20}, 5180, 5170, 5190},
      {{Band::k5GHz, 44, 80}, 5220, 5170, 5250},  // block 36-48, centre 5210 (channel 42)
      {{Band::k5GHz, 112, 160}, 5560, 5490, 5650},
      {{Band::k5GHz, 161, 80}, 5805, 5735, 5815},
      {{Band::k5GHz, 165, 20}, 5825, 5815, 5835},
      {{Band::k6GHz, 1, 20}, 5955, 5945, 5965},
      {{Band::k6GHz, 37, 160}, 6135, 6105, 6265},  // block 33-61
      {{Band::k6GHz, 233, 20}, 7115, 7105, 7125},
  };
  for (const Case& c : cases) {
    // Puts band, number and width, such as "/36:20" after the band's name, on each failure in this
    // round of the loop.
    SCOPED_TRACE(std::string(band_name(c.channel.band)) + "/" + std::to_string(c.channel.number) +
                 ":" + std::to_string(c.channel.width_mhz));
    EXPECT_EQ(channel_problem(c.channel), "");
    EXPECT_DOUBLE_EQ(channel_centre_mhz(c.channel.band, c.channel.number), c.centre_mhz);
    const Spectrum s = channel_spectrum(c.channel);
    EXPECT_DOUBLE_EQ(s.low_mhz, c.low_mhz);
    EXPECT_DOUBLE_EQ(s.high_mhz, c.high_mhz);
  }
}

TEST(Channels, ThoseTheBandsDoNotOffer) {
  // Numbers outside the band or off its grid, widths the band lacks, and channels without the
  // neighbours a wider block needs, such as 165 at 40 MHz. The last entry has a good number but a
  // width that does not exist.
  const Channel bad[] = {
      {Band::k2_4GHz, 0, 20},  {Band::k2_4GHz, 14, 20}, {Band::k2_4GHz, 1, 80},
      {Band::k5GHz, 38, 20},   {Band::k5GHz, 68, 20},   {Band::k5GHz, 165, 40},
      {Band::k5GHz, 144, 160}, {Band::k5GHz, 149, 160}, {Band::k6GHz, 2, 20},
      {Band::k6GHz, 233, 40},  {Band::k6GHz, 237, 20},  {Band::k5GHz, 36, 30},
  };
  for (const Channel& c : bad) {
    EXPECT_NE(channel_problem(c), "") << band_name(c.band) << "/" << c.number << ":" << c.width_mhz;
  }
  EXPECT_EQ(band_channels(Band::k2_4GHz).size(), 13u);
  // Channels 36 to 64 make 8, 100 to 144 make 12 and 149 to 165 make 5.
  EXPECT_EQ(band_channels(Band::k5GHz).size(), 25u);
  // From 1 to 233 in steps of 4.
  EXPECT_EQ(band_channels(Band::k6GHz).size(), 59u);
}

TEST(Channels, SpectralOverlapIsTheInterferersShareInTheVictimsChannel) {
  struct Case {
    Channel victim, interferer;
    // The common part divided by the interferer's width, so swapping the two can change it.
    // Channel 1 spans 2402 to 2422 and channel 2 spans 2407 to 2427: 15 of 20 MHz give 0.75. A 20
    // MHz victim inside an 80 MHz interferer gets 0.25, the reverse gives 1.
    double share;
  };
  // Channels 1 and 5 touch at 2422 MHz, and touching edges count as no overlap.
  const Case cases[] = {
      {{Band::k2_4GHz, 1, 20}, {Band::k2_4GHz, 1, 20}, 1},
      {{Band::k2_4GHz, 1, 20}, {Band::k2_4GHz, 2, 20}, 0.75},
      {{Band::k2_4GHz, 1, 20}, {Band::k2_4GHz, 3, 20}, 0.5},
      {{Band::k2_4GHz, 6, 20}, {Band::k2_4GHz, 1, 20}, 0},
      {{Band::k2_4GHz, 1, 20}, {Band::k2_4GHz, 5, 20}, 0},
      {{Band::k2_4GHz, 5, 20}, {Band::k2_4GHz, 1, 40}, 0.5},
      {{Band::k5GHz, 36, 20}, {Band::k5GHz, 40, 80}, 0.25},
      {{Band::k5GHz, 36, 80}, {Band::k5GHz, 48, 20}, 1},
      {{Band::k5GHz, 36, 20}, {Band::k5GHz, 40, 20}, 0},
      {{Band::k5GHz, 36, 20}, {Band::k6GHz, 1, 20}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(spectral_overlap(c.victim, c.interferer), c.share)
        << c.victim.number << " <- " << c.interferer.number;
  }
}

TEST(Channels, NearestChannelToACarrier) {
  EXPECT_EQ(channel_for_frequency(2.412), (Channel{Band::k2_4GHz, 1, 20}));
  // 2450 MHz is 2 MHz from channel 9 (2452) and 3 MHz from channel 8 (2447).
  EXPECT_EQ(channel_for_frequency(2.45), (Channel{Band::k2_4GHz, 9, 20}));
  EXPECT_EQ(channel_for_frequency(5.5), (Channel{Band::k5GHz, 100, 20}));
  // The band is settled before the channel: 5955 MHz, the first 6 GHz channel, is nearer to 5900
  // than 5825 is, yet the answer stays in the 5 GHz band.
  EXPECT_EQ(channel_for_frequency(5.9), (Channel{Band::k5GHz, 165, 20}));
  EXPECT_EQ(channel_for_frequency(6.0), (Channel{Band::k6GHz, 9, 20}));
}

TEST(Network, TheFirstAccessPointIsTheTransmitter) {
  CalcSettings s;
  s.tx_position = {3, 4, 2};
  s.power = 0.1;
  Network net;
  // `others` holds the second access point onwards; all() puts the one made from the settings in
  // front, so index 0 is the transmitter.
  net.others.push_back(AccessPoint{"east", {9, 4, 2}, {}, 0, 17, {Band::k5GHz, 36, 80}, true});
  std::vector<AccessPoint> all = net.all(s);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].name, "AP 1");
  EXPECT_EQ(all[0].position, s.tx_position);
  EXPECT_NEAR(all[0].power_dbm, 20, 1e-12);
  EXPECT_EQ(all[1].name, "east");

  // Writing the first back unchanged keeps the stored watts bit for bit.
  const double watts = s.power;
  // Compared exactly below: a trip from watts to dBm and back could change the last bits.
  net.set(0, all[0], s);
  EXPECT_EQ(s.power, watts);
  all[0].power_dbm = 23;
  all[0].position = {1, 1, 1};
  all[0].name = "hall";
  net.set(0, all[0], s);
  // 23 dBm is 10^((23 - 30) / 10) W.
  EXPECT_NEAR(s.power, 0.19952623149688797, 1e-15);
  EXPECT_EQ(s.tx_position, (Vector3d{1, 1, 1}));
  EXPECT_EQ(net.first_name, "hall");
  EXPECT_FALSE(net.is_default());

  // The settings of each: the first keeps the project's carrier, the others
  // take their channel's.
  const CalcSettings first = settings_for(s, net.all(s)[0], true);
  EXPECT_EQ(first.wavelength, s.wavelength);
  const CalcSettings east = settings_for(s, net.all(s)[1], false);
  // The carrier is the middle of the 80 MHz block, 5170 to 5250, not the 5180 of channel 36.
  EXPECT_NEAR(east.frequency_ghz(), 5.21, 1e-9);
  EXPECT_EQ(east.tx_position, (Vector3d{9, 4, 2}));
  EXPECT_NEAR(10 * std::log10(east.power) + 30, 17, 1e-12);
  // The receiver is common to all access points, so it carries over unchanged.
  EXPECT_EQ(east.rx_position, s.rx_position);
}

}  // namespace
}  // namespace korvane
