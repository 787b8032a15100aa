// The near-Earth branch of SGP4 as revised in 2006; names follow the
// published code so that each step can be checked against it.
#include "swathmend/sgp4.h"

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

namespace swathmend {
namespace {

// WGS-72, as the element sets are fitted with.
constexpr double kMu = 398600.8;             // km^3/s^2
constexpr double kEarthRadiusKm = 6378.135;  // km
constexpr double kJ2 = 0.001082616;
constexpr double kJ3 = -0.00000253881;
constexpr double kJ4 = -0.00000165597;
constexpr double kJ3OverJ2 = kJ3 / kJ2;
constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr double kDegree = std::numbers::pi / 180.0;
constexpr double kMinutesPerDay = 1440.0;

double Xke() { return 60.0 / std::sqrt(kEarthRadiusKm * kEarthRadiusKm * kEarthRadiusKm / kMu); }

std::string Number(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

}  // namespace

struct Sgp4::Model {
  std::string label;  // the satellite, for messages
  UtcTime epoch;
  // Mean elements at the epoch (radians, radians/minute).
  double bstar, ecco, argpo, inclo, mo, no_unkozai, nodeo;
  // Secular and drag coefficients.
  bool isimp;
  double aycof, con41, cc1, cc4, cc5, d2, d3, d4, delmo, eta, argpdot, omgcof, sinmao, t2cof, t3cof,
      t4cof, t5cof, x1mth2, x7thm1, mdot, nodedot, xlcof, xmcof, nodecf;
};

Sgp4::Sgp4(const ElementSet& set) {
  auto m = std::make_shared<Model>();
  m->label = DescribeElementSet(set);
  if (!set.name.empty()) {
    m->label += " (catalogue number " + std::to_string(set.catalogue_number) + ")";
  }
  m->epoch = set.epoch;
  const double xke = Xke();
  m->bstar = set.bstar;
  m->ecco = set.eccentricity;
  m->argpo = set.argument_of_perigee_deg * kDegree;
  m->inclo = set.inclination_deg * kDegree;
  m->mo = set.mean_anomaly_deg * kDegree;
  m->nodeo = set.right_ascension_deg * kDegree;
  const double no_kozai = set.mean_motion * kTwoPi / kMinutesPerDay;
  if (!(no_kozai > 0) || !(m->ecco >= 0 && m->ecco < 1)) {
    throw OrbitError("the element set of " + m->label +
                     " has no orbit: its mean motion must be positive and its eccentricity "
                     "between 0 and 1");
  }

  // initl: recover the original mean motion and semi-major axis from the
  // Kozai mean motion of the element set.
  const double x2o3 = 2.0 / 3.0;
  const double eccsq = m->ecco * m->ecco;
  const double omeosq = 1.0 - eccsq;
  const double rteosq = std::sqrt(omeosq);
  const double cosio = std::cos(m->inclo);
  const double cosio2 = cosio * cosio;
  const double ak = std::pow(xke / no_kozai, x2o3);
  const double d1 = 0.75 * kJ2 * (3.0 * cosio2 - 1.0) / (rteosq * omeosq);
  double del = d1 / (ak * ak);
  const double adel = ak * (1.0 - del * del - del * (1.0 / 3.0 + 134.0 * del * del / 81.0));
  del = d1 / (adel * adel);
  m->no_unkozai = no_kozai / (1.0 + del);
  const double ao = std::pow(xke / m->no_unkozai, x2o3);
  const double sinio = std::sin(m->inclo);
  const double po = ao * omeosq;
  const double con42 = 1.0 - 5.0 * cosio2;
  m->con41 = -con42 - cosio2 - cosio2;
  const double posq = po * po;
  const double rp = ao * (1.0 - m->ecco);

  const double period_minutes = kTwoPi / m->no_unkozai;
  if (period_minutes >= 225.0) {
    throw OrbitError("the element set of " + m->label + " describes a deep-space orbit (period " +
                     Number(period_minutes, 1) +
                     " minutes, 225 or more), which needs the lunar and solar terms of SDP4; "
                     "this program propagates near-Earth orbits only, such as those of the "
                     "weather satellites");
  }

  // sgp4init, near-Earth.
  const double ss = 78.0 / kEarthRadiusKm + 1.0;
  const double qzms2ttemp = (120.0 - 78.0) / kEarthRadiusKm;
  const double qzms2t = qzms2ttemp * qzms2ttemp * qzms2ttemp * qzms2ttemp;
  // Perigees below 220 km: the simplified drag model.
  m->isimp = rp < 220.0 / kEarthRadiusKm + 1.0;
  double sfour = ss;
  double qzms24 = qzms2t;
  const double perige = (rp - 1.0) * kEarthRadiusKm;
  if (perige < 156.0) {
    sfour = perige < 98.0 ? 20.0 : perige - 78.0;
    const double qzms24temp = (120.0 - sfour) / kEarthRadiusKm;
    qzms24 = qzms24temp * qzms24temp * qzms24temp * qzms24temp;
    sfour = sfour / kEarthRadiusKm + 1.0;
  }
  const double pinvsq = 1.0 / posq;
  const double tsi = 1.0 / (ao - sfour);
  m->eta = ao * m->ecco * tsi;
  const double etasq = m->eta * m->eta;
  const double eeta = m->ecco * m->eta;
  const double psisq = std::fabs(1.0 - etasq);
  const double coef = qzms24 * std::pow(tsi, 4.0);
  const double coef1 = coef / std::pow(psisq, 3.5);
  const double cc2 = coef1 * m->no_unkozai *
                     (ao * (1.0 + 1.5 * etasq + eeta * (4.0 + etasq)) +
                      0.375 * kJ2 * tsi / psisq * m->con41 * (8.0 + 3.0 * etasq * (8.0 + etasq)));
  m->cc1 = m->bstar * cc2;
  double cc3 = 0.0;
  if (m->ecco > 1.0e-4) {
    cc3 = -2.0 * coef * tsi * kJ3OverJ2 * m->no_unkozai * sinio / m->ecco;
  }
  m->x1mth2 = 1.0 - cosio2;
  m->cc4 =
      2.0 * m->no_unkozai * coef1 * ao * omeosq *
      (m->eta * (2.0 + 0.5 * etasq) + m->ecco * (0.5 + 2.0 * etasq) -
       kJ2 * tsi / (ao * psisq) *
           (-3.0 * m->con41 * (1.0 - 2.0 * eeta + etasq * (1.5 - 0.5 * eeta)) +
            0.75 * m->x1mth2 * (2.0 * etasq - eeta * (1.0 + etasq)) * std::cos(2.0 * m->argpo)));
  m->cc5 = 2.0 * coef1 * ao * omeosq * (1.0 + 2.75 * (etasq + eeta) + eeta * etasq);
  const double cosio4 = cosio2 * cosio2;
  const double temp1 = 1.5 * kJ2 * pinvsq * m->no_unkozai;
  const double temp2 = 0.5 * temp1 * kJ2 * pinvsq;
  const double temp3 = -0.46875 * kJ4 * pinvsq * pinvsq * m->no_unkozai;
  m->mdot = m->no_unkozai + 0.5 * temp1 * rteosq * m->con41 +
            0.0625 * temp2 * rteosq * (13.0 - 78.0 * cosio2 + 137.0 * cosio4);
  m->argpdot = -0.5 * temp1 * con42 + 0.0625 * temp2 * (7.0 - 114.0 * cosio2 + 395.0 * cosio4) +
               temp3 * (3.0 - 36.0 * cosio2 + 49.0 * cosio4);
  const double xhdot1 = -temp1 * cosio;
  m->nodedot =
      xhdot1 + (0.5 * temp2 * (4.0 - 19.0 * cosio2) + 2.0 * temp3 * (3.0 - 7.0 * cosio2)) * cosio;
  m->omgcof = m->bstar * cc3 * std::cos(m->argpo);
  m->xmcof = 0.0;
  if (m->ecco > 1.0e-4) {
    m->xmcof = -x2o3 * coef * m->bstar / eeta;
  }
  m->nodecf = 3.5 * omeosq * xhdot1 * m->cc1;
  m->t2cof = 1.5 * m->cc1;
  // An inclination of 180 degrees would divide by zero.
  const double one_plus_cosio = std::fabs(cosio + 1.0) > 1.5e-12 ? 1.0 + cosio : 1.5e-12;
  m->xlcof = -0.25 * kJ3OverJ2 * sinio * (3.0 + 5.0 * cosio) / one_plus_cosio;
  m->aycof = -0.5 * kJ3OverJ2 * sinio;
  const double delmotemp = 1.0 + m->eta * std::cos(m->mo);
  m->delmo = delmotemp * delmotemp * delmotemp;
  m->sinmao = std::sin(m->mo);
  m->x7thm1 = 7.0 * cosio2 - 1.0;
  m->d2 = m->d3 = m->d4 = m->t3cof = m->t4cof = m->t5cof = 0.0;
  if (!m->isimp) {
    const double cc1sq = m->cc1 * m->cc1;
    m->d2 = 4.0 * ao * tsi * cc1sq;
    const double temp = m->d2 * tsi * m->cc1 / 3.0;
    m->d3 = (17.0 * ao + sfour) * temp;
    m->d4 = 0.5 * temp * ao * tsi * (221.0 * ao + 31.0 * sfour) * m->cc1;
    m->t3cof = m->d2 + 2.0 * cc1sq;
    m->t4cof = 0.25 * (3.0 * m->d3 + m->cc1 * (12.0 * m->d2 + 10.0 * cc1sq));
    m->t5cof = 0.2 * (3.0 * m->d4 + 12.0 * m->cc1 * m->d3 + 6.0 * m->d2 * m->d2 +
                      15.0 * cc1sq * (2.0 * m->d2 + cc1sq));
  }
  model_ = std::move(m);
}

UtcTime Sgp4::epoch() const { return model_->epoch; }

StateVector Sgp4::At(UtcTime time) const { return Propagate((time - model_->epoch) / 60.0); }

StateVector Sgp4::Propagate(double t) const {
  const Model& m = *model_;
  const double xke = Xke();
  const double x2o3 = 2.0 / 3.0;
  const auto fail = [&](const std::string& what) -> OrbitError {
    return OrbitError(m.label + ", " + Number(t, 3) +
                      " minutes from the epoch of its element set: " + what +
                      "; use an element set whose epoch is nearer the time of the pass");
  };

  // Secular gravity and atmospheric drag.
  const double xmdf = m.mo + m.mdot * t;
  const double argpdf = m.argpo + m.argpdot * t;
  const double nodedf = m.nodeo + m.nodedot * t;
  double argpm = argpdf;
  double mm = xmdf;
  const double t2 = t * t;
  double nodem = nodedf + m.nodecf * t2;
  double tempa = 1.0 - m.cc1 * t;
  double tempe = m.bstar * m.cc4 * t;
  double templ = m.t2cof * t2;
  if (!m.isimp) {
    const double delomg = m.omgcof * t;
    const double delmtemp = 1.0 + m.eta * std::cos(xmdf);
    const double delm = m.xmcof * (delmtemp * delmtemp * delmtemp - m.delmo);
    const double temp = delomg + delm;
    mm = xmdf + temp;
    argpm = argpdf - temp;
    const double t3 = t2 * t;
    const double t4 = t3 * t;
    tempa = tempa - m.d2 * t2 - m.d3 * t3 - m.d4 * t4;
    tempe = tempe + m.bstar * m.cc5 * (std::sin(mm) - m.sinmao);
    templ = templ + m.t3cof * t3 + t4 * (m.t4cof + t * m.t5cof);
  }
  double nm = m.no_unkozai;
  double em = m.ecco;
  const double inclm = m.inclo;
  if (!(nm > 0.0)) {
    throw fail("the mean motion is no longer positive");
  }
  const double am = std::pow(xke / nm, x2o3) * tempa * tempa;
  nm = xke / std::pow(am, 1.5);
  em = em - tempe;
  if (!(em < 1.0 && em >= -0.001)) {
    throw fail("drag has driven the mean eccentricity to " + Number(em, 6) + ", outside 0 to 1");
  }
  em = std::max(em, 1.0e-6);
  mm = mm + m.no_unkozai * templ;
  double xlm = mm + argpm + nodem;
  nodem = std::fmod(nodem, kTwoPi);
  argpm = std::fmod(argpm, kTwoPi);
  xlm = std::fmod(xlm, kTwoPi);
  mm = std::fmod(xlm - argpm - nodem, kTwoPi);

  const double sinim = std::sin(inclm);
  const double cosim = std::cos(inclm);

  // Long-period periodics.
  const double ep = em;
  const double axnl = ep * std::cos(argpm);
  double temp = 1.0 / (am * (1.0 - ep * ep));
  const double aynl = ep * std::sin(argpm) + temp * m.aycof;
  const double xl = mm + argpm + nodem + temp * m.xlcof * axnl;

  // Kepler's equation.
  const double u = std::fmod(xl - nodem, kTwoPi);
  double eo1 = u;
  double tem5 = 9999.9;
  double sineo1 = 0.0;
  double coseo1 = 0.0;
  for (int ktr = 1; std::fabs(tem5) >= 1.0e-12 && ktr <= 10; ++ktr) {
    sineo1 = std::sin(eo1);
    coseo1 = std::cos(eo1);
    tem5 = 1.0 - coseo1 * axnl - sineo1 * aynl;
    tem5 = (u - aynl * coseo1 + axnl * sineo1 - eo1) / tem5;
    if (std::fabs(tem5) >= 0.95) {
      tem5 = tem5 > 0.0 ? 0.95 : -0.95;
    }
    eo1 = eo1 + tem5;
  }

  // Short-period periodics.
  const double ecose = axnl * coseo1 + aynl * sineo1;
  const double esine = axnl * sineo1 - aynl * coseo1;
  const double el2 = axnl * axnl + aynl * aynl;
  const double pl = am * (1.0 - el2);
  if (pl < 0.0) {
    throw fail("the semi-latus rectum of the orbit has become negative");
  }
  const double rl = am * (1.0 - ecose);
  const double rdotl = std::sqrt(am) * esine / rl;
  const double rvdotl = std::sqrt(pl) / rl;
  const double betal = std::sqrt(1.0 - el2);
  temp = esine / (1.0 + betal);
  const double sinu = am / rl * (sineo1 - aynl - axnl * temp);
  const double cosu = am / rl * (coseo1 - axnl + aynl * temp);
  double su = std::atan2(sinu, cosu);
  const double sin2u = (cosu + cosu) * sinu;
  const double cos2u = 1.0 - 2.0 * sinu * sinu;
  temp = 1.0 / pl;
  const double temp1 = 0.5 * kJ2 * temp;
  const double temp2 = temp1 * temp;

  const double mrt = rl * (1.0 - 1.5 * temp2 * betal * m.con41) + 0.5 * temp1 * m.x1mth2 * cos2u;
  if (mrt < 1.0) {
    throw fail("the orbit has sunk below the Earth's surface (the satellite decayed)");
  }
  su = su - 0.25 * temp2 * m.x7thm1 * sin2u;
  const double xnode = nodem + 1.5 * temp2 * cosim * sin2u;
  const double xinc = inclm + 1.5 * temp2 * cosim * sinim * cos2u;
  const double mvt = rdotl - nm * temp1 * m.x1mth2 * sin2u / xke;
  const double rvdot = rvdotl + nm * temp1 * (m.x1mth2 * cos2u + 1.5 * m.con41) / xke;

  // Orientation vectors.
  const double sinsu = std::sin(su);
  const double cossu = std::cos(su);
  const double snod = std::sin(xnode);
  const double cnod = std::cos(xnode);
  const double sini = std::sin(xinc);
  const double cosi = std::cos(xinc);
  const double xmx = -snod * cosi;
  const double xmy = cnod * cosi;
  const Vector3 along_u{xmx * sinsu + cnod * cossu, xmy * sinsu + snod * cossu, sini * sinsu};
  const Vector3 across_u{xmx * cossu - cnod * sinsu, xmy * cossu - snod * sinsu, sini * cossu};
  const double km_per_second = kEarthRadiusKm * xke / 60.0;
  return {(mrt * kEarthRadiusKm) * along_u, km_per_second * (mvt * along_u + rvdot * across_u)};
}

}  // namespace swathmend
