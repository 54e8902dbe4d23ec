// How the pages write numbers and counts in Brazilian Portuguese: a decimal
// comma, a dot between thousands, and a noun that agrees with its count.

// Made on first use and kept per number of decimals: building a number format
// loads locale data, some milliseconds that the sign-in page, which shows no
// amounts, should not wait for.
const formats = new Map<string, Intl.NumberFormat>()

// `n` with at most `maxDecimals` decimals, and at least `minDecimals`.
export function formatNumber(n: number, maxDecimals = 0, minDecimals = 0): string {
  const key = `${minDecimals}:${maxDecimals}`
  let format = formats.get(key)
  if (!format) {
    format = new Intl.NumberFormat('pt-BR', { minimumFractionDigits: minDecimals, maximumFractionDigits: maxDecimals })
    formats.set(key, format)
  }
  return format.format(n)
}

// A measurement: the number, then its unit; "%" follows the digits directly,
// any other unit after a blank.
export function quantity(n: number, unit: string, maxDecimals: number): string {
  const text = formatNumber(n, maxDecimals)
  if (unit === '%') return `${text}%`
  return unit ? `${text} ${unit}` : text
}

// The noun for an amount: singular below two ("1 minuto", "1,5 minuto"),
// plural from two on and for none ("0 aplicativos"), as Brazilian grammar
// has it; the language's own plural rules would also give "0 aplicativo".
export const plural = (n: number, one: string, many: string) => (n !== 0 && Math.abs(n) < 2 ? one : many)

// A count and its noun: "1 minuto", "2 minutos", "10.000 linhas".
export const count = (n: number, one: string, many: string) => `${formatNumber(n)} ${plural(n, one, many)}`
