/**
 * Only web pages may be opened from the page: the scheme must be written exactly "http" or "https"
 * and the rest must parse as a URL with a host. Anything else (file:, javascript:, custom schemes,
 * "HTTPS:" spelled in capitals) is refused silently.
 */
export function isOpenableUrl(url: unknown): url is string {
  if (typeof url !== 'string' || !/^https?:\/\//.test(url)) return false;
  try {
    return new URL(url).host !== '';
  } catch {
    return false;
  }
}
