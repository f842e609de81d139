// Anchor for the support library; fixtures live in their own files.
namespace tonvel::test {}
