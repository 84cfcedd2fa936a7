#pragma once
// Everything the market data sources offer: downloads and error texts,
// converters, exchange readers, fund and currency readers.
#include "sources/convert.hpp"
#include "sources/currency.hpp"
#include "sources/exchange.hpp"
#include "sources/fetch.hpp"
#include "sources/funds.hpp"
#include "sources/settings.hpp"
