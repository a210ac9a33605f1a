// Search that works from pages opened from disk, without a server: pkgdown's
// script fetches search.json, which a browser refuses to fetch from a
// file:// page. The index is also in search-index.js (written by
// tools/site.R as window.plumtideSearchIndex); this answers that fetch from
// it, with every result's path made relative to the page, so that a result
// opens from any folder of the site.
(function () {
  var fetchFromNetwork = window.fetch ? window.fetch.bind(window) : null;
  window.fetch = function (resource, init) {
    var url = typeof resource === "string" ? resource : resource && resource.url;
    var index = window.plumtideSearchIndex;
    if (url && index && /(^|\/)search\.json$/.test(url)) {
      var root = url.slice(0, url.length - "search.json".length);
      // (entries without a path, which pkgdown writes for some empty
      // sections, lead nowhere and are left out)
      var entries = index.filter(function (entry) {
        return typeof entry.path === "string";
      }).map(function (entry) {
        var copy = Object.assign({}, entry);
        if (!/^[a-z][a-z0-9+.-]*:/i.test(copy.path)) {
          copy.path = root + copy.path.replace(/^\/+/, "");
        }
        return copy;
      });
      return Promise.resolve(new Response(JSON.stringify(entries), {
        headers: { "Content-Type": "application/json" }
      }));
    }
    return fetchFromNetwork(resource, init);
  };
})();
