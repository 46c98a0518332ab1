import {{ Badge }} from "@/components/ui/badge";
import {{ Button }} from "@/components/ui/button";
import {{ Card, CardContent, CardDescription, CardHeader, CardTitle }} from "@/components/ui/card";

const featurePoints = [
  "Tailwind styling tokens are ready to extend.",
  "shadcn-style primitives are scaffolded in src/components/ui.",
  "Use downloaded assets from assets/images or public for branding and hero media.",
];

export default function App() {{
  return (
    <main className="mx-auto flex min-h-screen max-w-6xl flex-col gap-8 px-6 py-12">
      <Card>
        <CardHeader>
          <div className="flex flex-wrap gap-2">
            <Badge>Velunor Web Builder</Badge>
            <Badge>Tailwind + shadcn style</Badge>
            <Badge>{2}</Badge>
          </div>
          <CardTitle className="text-4xl">{0}</CardTitle>
          <CardDescription className="text-lg">{1}</CardDescription>
        </CardHeader>
        <CardContent className="flex flex-wrap gap-3">
          <Button>Launch primary flow</Button>
          <Button variant="secondary">Review components</Button>
        </CardContent>
      </Card>
      <section className="grid gap-6 md:grid-cols-3">
        {{featurePoints.map((point) => (
          <Card key={{point}}>
            <CardHeader>
              <CardTitle>Builder-ready</CardTitle>
              <CardDescription>Modern project baseline</CardDescription>
            </CardHeader>
            <CardContent>{{point}}</CardContent>
          </Card>
        ))}}
      </section>
    </main>
  );
}}
